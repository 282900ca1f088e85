// Per-file notes: kept in the webview's storage per repository, sent appended to the instructions.

import { compareText } from "./collation";
import { memoByObject } from "./memo";
import { readStoredText, writeStoredText } from "./storage";

/** Notes by repository-relative path, as the state holds them. */
export type FileNotes = Readonly<Record<string, string>>;

// Paths are user data: a file named "constructor" or "__proto__" must neither find Object's members
// nor lose its note to the prototype setter, so reads check own members and writes define them.
export function fileNoteOf(notes: FileNotes, relativePath: string): string | undefined {
  return Object.hasOwn(notes, relativePath) ? notes[relativePath] : undefined;
}

export interface NoteEntry {
  relativePath: string;
  note: string;
}

const FNV_OFFSET_BASIS = 0x811c9dc5;
const FNV_PRIME = 0x01000193;

/** 32-bit FNV-1a over UTF-16 code units, in lower-case hexadecimal without leading zeros. */
export function fnv1a32Hex(text: string): string {
  let hash = FNV_OFFSET_BASIS;
  for (let index = 0; index < text.length; index += 1) {
    hash ^= text.charCodeAt(index);
    hash = Math.imul(hash, FNV_PRIME);
  }
  return (hash >>> 0).toString(16);
}

export const FILE_NOTES_STORAGE_PREFIX = "lanternfold.ui.fileNotes.v1.";

export function fileNotesStorageKey(rootPath: string): string {
  return FILE_NOTES_STORAGE_PREFIX + fnv1a32Hex(rootPath);
}

export const NOTE_LOAD_LIMIT = 4000;
export const NOTES_WRITE_LIMIT = 2000;

function isBlank(text: string): boolean {
  return text.trim() === "";
}

function isStorableKey(relativePath: string): boolean {
  return relativePath !== "" && !relativePath.startsWith("/") && !relativePath.includes("\0");
}

/** Reads a stored value; anything that is not a JSON object of string notes yields what can be kept of it. */
export function parseStoredFileNotes(raw: string | null): FileNotes {
  if (raw === null) return {};
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return {};
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
  const kept: [string, string][] = [];
  for (const [relativePath, note] of Object.entries(value)) {
    if (typeof note === "string" && isStorableKey(relativePath)) {
      kept.push([relativePath, note.slice(0, NOTE_LOAD_LIMIT)]);
    }
  }
  return Object.fromEntries(kept);
}

/** The stored JSON object: non-blank notes with a key, the first 2,000 in insertion order. */
export function serializeFileNotes(notes: FileNotes): string {
  const members: string[] = [];
  for (const [relativePath, note] of Object.entries(notes)) {
    if (members.length === NOTES_WRITE_LIMIT) break;
    if (relativePath === "" || isBlank(note)) continue;
    members.push(`${JSON.stringify(relativePath)}:${JSON.stringify(note)}`);
  }
  return `{${members.join(",")}}`;
}

export function loadFileNotes(rootPath: string): FileNotes {
  return parseStoredFileNotes(readStoredText(fileNotesStorageKey(rootPath)));
}

export function saveFileNotes(rootPath: string, notes: FileNotes): void {
  writeStoredText(fileNotesStorageKey(rootPath), serializeFileNotes(notes));
}

/** The editor's change: a blank text removes the note, any other text is kept exactly as typed (in place). */
export function setFileNote(notes: FileNotes, relativePath: string, text: string): FileNotes {
  const entries = Object.entries(notes).filter(([path]) => path !== relativePath || !isBlank(text));
  const existing = entries.findIndex(([path]) => path === relativePath);
  if (existing !== -1) entries[existing] = [relativePath, text];
  else if (!isBlank(text)) entries.push([relativePath, text]);
  return Object.fromEntries(entries);
}

export function hasFileNote(notes: FileNotes, relativePath: string): boolean {
  const note = fileNoteOf(notes, relativePath);
  return note !== undefined && !isBlank(note);
}

// The relative paths of a list of files, gathered once per list: the notes are matched against the
// same selection on every keystroke in a note or the instructions.
const relativePathsOf = memoByObject(
  (files: readonly { relativePath: string }[]) => new Set(files.map((file) => file.relativePath)),
);

/** The trimmed, non-blank notes of these files, by distinct relative path in locale order. */
export function notesForFiles(files: readonly { relativePath: string }[], notes: FileNotes): NoteEntry[] {
  if (files.length === 0) return [];
  // A note names its file by relative path, so the notes (a few, usually) are looked up among the
  // files rather than the files (maybe tens of thousands) among the notes.
  const relativePaths = relativePathsOf(files);
  const entries: NoteEntry[] = [];
  for (const [relativePath, text] of Object.entries(notes)) {
    if (!relativePaths.has(relativePath)) continue;
    const note = text.trim();
    if (note !== "") entries.push({ relativePath, note });
  }
  return entries.sort((left, right) => compareText(left.relativePath, right.relativePath));
}

export function appendFileNotes(instructions: string, notes: readonly NoteEntry[]): string {
  if (notes.length === 0) return instructions;
  const block = ["File notes:", ...notes.map((entry) => `- ${entry.relativePath}: ${entry.note}`)].join("\n");
  if (isBlank(instructions)) return block;
  return `${instructions.trimEnd()}\n\n${block}`;
}

/** The instructions every request and scan sends: the user's text with the notes of the request's files. */
export function instructionsAsSent(
  userInstructions: string,
  files: readonly { relativePath: string }[],
  notes: FileNotes,
): string {
  return appendFileNotes(userInstructions, notesForFiles(files, notes));
}

/** The "Notes" figure of the health panel and the preflight. */
export function countFilesWithNotes(files: readonly { relativePath: string }[], notes: FileNotes): number {
  return notesForFiles(files, notes).length;
}
