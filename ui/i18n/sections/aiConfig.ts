// Texts of the AI configuration page.
export const zh = {};

export const en: typeof zh = {};
