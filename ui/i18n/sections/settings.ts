// Texts of the settings page.
export const zh = {};

export const en: typeof zh = {};
