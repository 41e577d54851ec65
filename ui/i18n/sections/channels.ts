// Texts of the channels page.
export const zh = {};

export const en: typeof zh = {};
