export function drawFirstFrame(outDir: string): Promise<string>;
