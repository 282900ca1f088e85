// Number, size and time texts shared by every panel.

const numberFormat = new Intl.NumberFormat("en-US", { maximumFractionDigits: 3 });

export function formatNumber(value: number): string {
  return numberFormat.format(value);
}

function oneDecimal(value: number): number {
  return Math.round(value * 10) / 10;
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${formatNumber(bytes)} B`;
  if (bytes < 1024 * 1024) return `${formatNumber(oneDecimal(bytes / 1024))} KB`;
  return `${formatNumber(oneDecimal(bytes / (1024 * 1024)))} MB`;
}

// Unix seconds as the stores keep them (decimal text or number); empty or zero reads "unknown".
export function formatUnixSeconds(value: string | number | null | undefined): string {
  if (value === null || value === undefined || value === "") return "unknown";
  const seconds = Number(value);
  if (!Number.isFinite(seconds) || seconds === 0) return "unknown";
  return new Date(seconds * 1000).toLocaleString();
}

const dateTimeFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

export function formatDateTime(text: string): string {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  return dateTimeFormat.format(date);
}

export function countLines(text: string): number {
  if (text === "") return 1;
  let lines = 1;
  for (let index = text.indexOf("\n"); index !== -1; index = text.indexOf("\n", index + 1)) lines += 1;
  return lines;
}
