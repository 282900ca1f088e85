// Per-file notes: kept in the webview's storage per repository, sent appended to the instructions.

import { uniqueSortedTexts } from "./collation";

/** Notes by repository-relative path. A Map, so a file named like an Object member keeps its note. */
export type FileNotes = ReadonlyMap<string, string>;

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
export function parseStoredFileNotes(raw: string | null): Map<string, string> {
  const notes = new Map<string, string>();
  if (raw === null) return notes;
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return notes;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return notes;
  for (const [relativePath, note] of Object.entries(value)) {
    if (typeof note === "string" && isStorableKey(relativePath)) {
      notes.set(relativePath, note.slice(0, NOTE_LOAD_LIMIT));
    }
  }
  return notes;
}

/** The stored JSON object: non-blank notes with a key, the first 2,000 in insertion order. */
export function serializeFileNotes(notes: FileNotes): string {
  const members: string[] = [];
  for (const [relativePath, note] of notes) {
    if (members.length === NOTES_WRITE_LIMIT) break;
    if (relativePath === "" || isBlank(note)) continue;
    members.push(`${JSON.stringify(relativePath)}:${JSON.stringify(note)}`);
  }
  return `{${members.join(",")}}`;
}

/** The part of the Storage interface the notes use, so tests and callers can hand in any store. */
export interface NoteStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function loadFileNotes(storage: NoteStorage, rootPath: string): Map<string, string> {
  let raw: string | null;
  try {
    raw = storage.getItem(fileNotesStorageKey(rootPath));
  } catch {
    return new Map();
  }
  return parseStoredFileNotes(raw);
}

// A full or unavailable storage must not break editing; the notes stay in memory for the session.
export function saveFileNotes(storage: NoteStorage, rootPath: string, notes: FileNotes): void {
  try {
    storage.setItem(fileNotesStorageKey(rootPath), serializeFileNotes(notes));
  } catch {
    // ignored on purpose
  }
}

/** The editor's change: a blank text removes the note, any other text is kept exactly as typed. */
export function setFileNote(notes: FileNotes, relativePath: string, text: string): Map<string, string> {
  const next = new Map(notes);
  if (isBlank(text)) next.delete(relativePath);
  else next.set(relativePath, text);
  return next;
}

export function hasFileNote(notes: FileNotes, relativePath: string): boolean {
  const note = notes.get(relativePath);
  return note !== undefined && !isBlank(note);
}

/** The trimmed, non-blank notes of these files, by distinct relative path in locale order. */
export function notesForFiles(files: readonly { relativePath: string }[], notes: FileNotes): NoteEntry[] {
  const entries: NoteEntry[] = [];
  for (const relativePath of uniqueSortedTexts(files.map((file) => file.relativePath))) {
    const note = (notes.get(relativePath) ?? "").trim();
    if (note !== "") entries.push({ relativePath, note });
  }
  return entries;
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
