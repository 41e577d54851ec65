// The animation half of motion, fetched after the first frame: until it
// arrives, the `m` elements render in their final state.
export { domAnimation as default } from 'motion/react';
