// Shared form controls: one look for every page, light and dark.
export { Card } from './Card';
export { Checkbox } from './Checkbox';
export { Field, type FieldInputProps } from './Field';
export { IconButton } from './IconButton';
export { SecretInput } from './SecretInput';
export { Toggle } from './Toggle';
export { focusFirst, useModal } from './modal';
export { rovingChoice } from './roving';
