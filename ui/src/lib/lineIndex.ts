// Where the lines and display rows of a long text start, as offsets into the text, so that a view
// can show any row without splitting the whole text into one string per line.

/**
 * The offset at which each line starts: line i is text.slice(starts[i], starts[i + 1] - 1) (its
 * line feed excluded), the last one runs to the end. A text has one more line than it has line
 * feeds, so an empty text has one empty line and a final line feed opens an empty last line.
 */
export function lineStarts(text: string): Uint32Array {
  let starts = new Uint32Array(Math.max(16, Math.ceil(text.length / 32)));
  let count = 1;
  for (let index = text.indexOf("\n"); index !== -1; index = text.indexOf("\n", index + 1)) {
    if (count === starts.length) {
      const grown = new Uint32Array(starts.length * 2);
      grown.set(starts);
      starts = grown;
    }
    starts[count] = index + 1;
    count += 1;
  }
  return starts.slice(0, count);
}

/**
 * The rows a view draws: one per line, except that a line longer than `maxRowLength` code units
 * continues on further rows of at most that length (never cutting a surrogate pair). Row r covers
 * text.slice(rowStart(r), rowEnd(r)) and includes its line's line feed when it is the line's last
 * row, so the rows in order are the text, unchanged.
 */
export interface TextRows {
  readonly text: string;
  readonly lineStarts: Uint32Array;
  /** Offset of each row; the same array as lineStarts when no line is split. */
  readonly rowStarts: Uint32Array;
  /** The line of each row, or null when rows are lines. */
  readonly rowLines: Uint32Array | null;
  readonly rowCount: number;
  readonly lineCount: number;
  /** The longest row, in code units, without line feeds. */
  readonly widest: number;
}

/**
 * Calls `cut` with the start of each further row of the line text[start, end) when it is longer
 * than `maxRowLength`: every `maxRowLength` code units, moved back one unit where that would split
 * a surrogate pair.
 */
function eachRowCut(text: string, start: number, end: number, maxRowLength: number, cut: (offset: number) => void) {
  let rowBegin = start;
  for (let at = start + maxRowLength; at < end; at += maxRowLength) {
    const code = text.charCodeAt(at);
    if (code >= 0xdc00 && code <= 0xdfff && at - 1 > rowBegin) at -= 1;
    cut(at);
    rowBegin = at;
  }
}

export function textRows(text: string, maxRowLength: number, starts: Uint32Array = lineStarts(text)): TextRows {
  const lineCount = starts.length;
  const lineLength = (line: number) =>
    (line + 1 < lineCount ? starts[line + 1] - 1 : text.length) - starts[line];
  let extra = 0;
  let widest = 0;
  for (let line = 0; line < lineCount; line += 1) {
    const length = lineLength(line);
    if (length > maxRowLength) extra += Math.ceil(length / maxRowLength) - 1;
    else if (length > widest) widest = length;
  }
  if (extra === 0) {
    return { text, lineStarts: starts, rowStarts: starts, rowLines: null, rowCount: lineCount, lineCount, widest };
  }
  widest = Math.max(widest, maxRowLength);
  // Cuts may move back one unit to keep a surrogate pair whole, so a long line may take one more
  // row than counted above: leave room for that.
  let rowStarts = new Uint32Array(lineCount + extra + 16);
  let rowLines = new Uint32Array(rowStarts.length);
  let rows = 0;
  const push = (offset: number, line: number) => {
    if (rows === rowStarts.length) {
      const grownStarts = new Uint32Array(rowStarts.length * 2);
      const grownLines = new Uint32Array(rowStarts.length * 2);
      grownStarts.set(rowStarts);
      grownLines.set(rowLines);
      rowStarts = grownStarts;
      rowLines = grownLines;
    }
    rowStarts[rows] = offset;
    rowLines[rows] = line;
    rows += 1;
  };
  for (let line = 0; line < lineCount; line += 1) {
    const start = starts[line];
    const end = start + lineLength(line);
    push(start, line);
    eachRowCut(text, start, end, maxRowLength, (offset) => push(offset, line));
  }
  return {
    text,
    lineStarts: starts,
    rowStarts: rowStarts.slice(0, rows),
    rowLines: rowLines.slice(0, rows),
    rowCount: rows,
    lineCount,
    widest,
  };
}

export function rowLine(rows: TextRows, row: number): number {
  return rows.rowLines ? rows.rowLines[row] : row;
}

/** Whether the row is the first of its line (the one that carries the line's number). */
export function rowStartsLine(rows: TextRows, row: number): boolean {
  return rows.rowLines === null || row === 0 || rows.rowLines[row - 1] !== rows.rowLines[row];
}

export function rowStart(rows: TextRows, row: number): number {
  return rows.rowStarts[row];
}

/** Where the row ends: the next row's start (after the line feed, for a line's last row). */
export function rowEnd(rows: TextRows, row: number): number {
  return row + 1 < rows.rowCount ? rows.rowStarts[row + 1] : rows.text.length;
}

/** The row's text as shown, its line's line feed included when it is the line's last row. */
export function rowText(rows: TextRows, row: number): string {
  return rows.text.slice(rowStart(rows, row), rowEnd(rows, row));
}

/**
 * The rows of a long text found a part at a time, from its start, so that a view can show its
 * first rows before the whole text is indexed (a bundle of tens of megabytes takes a good part of
 * a second to go through). The rows are those of textRows, found in one pass: one per line, a
 * line longer than `maxRowLength` continuing on further rows; the line of each row is not kept.
 */
export class RowIndexer {
  readonly text: string;
  private readonly maxRowLength: number;
  private starts: Uint32Array;
  private count = 1;
  // Where the next line starts: the text before it is indexed.
  private scanned = 0;
  private finished = false;
  private widestRow = 0;

  constructor(text: string, maxRowLength: number) {
    this.text = text;
    this.maxRowLength = maxRowLength;
    this.starts = new Uint32Array(Math.max(16, Math.min(1 << 16, Math.ceil(text.length / 32))));
  }

  /** Whether every row of the text is found. */
  get done(): boolean {
    return this.finished;
  }

  /** The rows found so far; every row of the text once done. */
  get rowCount(): number {
    return this.count;
  }

  /** The longest row found so far, in code units, without line feeds. */
  get widest(): number {
    return this.widestRow;
  }

  /** How many code units of the text are indexed. */
  get indexed(): number {
    return this.finished ? this.text.length : this.scanned;
  }

  /**
   * The number of rows the whole text has, once done; before, a guess from the rows found so far
   * (never fewer than those).
   */
  get estimatedRowCount(): number {
    if (this.finished || this.scanned === 0) return this.count;
    // The rows before `scanned` are all but the last one found (which starts there).
    return Math.max(this.count, Math.ceil(((this.count - 1) * this.text.length) / this.scanned) + 1);
  }

  /** Indexes whole lines until at least `units` more code units are indexed, or the text ends. */
  advance(units: number): void {
    const until = this.scanned + units;
    while (!this.finished && this.scanned < until) this.nextLine();
  }

  /** Indexes until row `row` is found and its end known (or the text ends). */
  reach(row: number): void {
    while (!this.finished && this.count <= row + 1) this.nextLine();
  }

  /** Indexes the rest of the text. */
  finish(): void {
    while (!this.finished) this.nextLine();
  }

  /** Row `row`'s text as shown (its line's line feed included when it is the line's last row). */
  rowText(row: number): string {
    this.reach(row);
    if (row >= this.count) return "";
    const end = row + 1 < this.count ? this.starts[row + 1] : this.finished ? this.text.length : this.scanned;
    return this.text.slice(this.starts[row], end);
  }

  private push(offset: number) {
    if (this.count === this.starts.length) {
      const grown = new Uint32Array(this.starts.length * 2);
      grown.set(this.starts);
      this.starts = grown;
    }
    this.starts[this.count] = offset;
    this.count += 1;
  }

  private nextLine() {
    const { text, maxRowLength } = this;
    const start = this.scanned;
    const feed = text.indexOf("\n", start);
    const end = feed === -1 ? text.length : feed;
    if (end - start > maxRowLength) {
      this.widestRow = Math.max(this.widestRow, maxRowLength);
      eachRowCut(text, start, end, maxRowLength, (offset) => this.push(offset));
    } else if (end - start > this.widestRow) {
      this.widestRow = end - start;
    }
    if (feed === -1) {
      this.finished = true;
      this.scanned = text.length;
      return;
    }
    this.push(feed + 1);
    this.scanned = feed + 1;
  }
}
