// The shell's own texts (update banner).
export const zh = {
  updateError: '更新过程中发生错误',
};

export const en: typeof zh = {
  updateError: 'An error occurred during update',
};
