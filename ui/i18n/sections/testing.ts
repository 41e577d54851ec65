// Texts of the testing page.
export const zh = {};

export const en: typeof zh = {};
