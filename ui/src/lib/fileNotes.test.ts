import { afterEach, describe, expect, it, vi } from "vitest";

import { uniqueSortedTexts } from "./collation";
import {
  appendFileNotes,
  countFilesWithNotes,
  fileNoteOf,
  fileNotesStorageKey,
  fnv1a32Hex,
  hasFileNote,
  instructionsAsSent,
  loadFileNotes,
  notesForFiles,
  parseStoredFileNotes,
  saveFileNotes,
  serializeFileNotes,
  setFileNote,
} from "./fileNotes";

describe("fnv1a32Hex", () => {
  it.each([
    ["", "811c9dc5"],
    ["a", "e40c292c"],
    ["abc", "1a47e90b"],
    ["foobar", "bf9cf968"],
    ["akd", "d368b73"],
    ["\u00e9", "6c0b6c44"],
    ["\u20ac", "a93e2c4b"],
    ["\u{1F600}", "cb31c4b8"],
  ])("%j hashes to %s", (text, hash) => expect(fnv1a32Hex(text)).toBe(hash));

  it("keys the storage by the hash of the root path as held", () => {
    expect(fileNotesStorageKey("/home/me/repo")).toBe("lanternfold.ui.fileNotes.v1.25288475");
    expect(fileNotesStorageKey("/home/me/repo/")).not.toBe(fileNotesStorageKey("/home/me/repo"));
  });
});

describe("parseStoredFileNotes", () => {
  it.each([null, "", "not json", "null", "[]", '["a"]', "42", '"text"'])("%j gives no notes", (raw) => {
    expect(parseStoredFileNotes(raw)).toEqual({});
  });

  it("keeps string notes under safe relative keys and cuts them to 4,000 code units", () => {
    const stored = `{"src/a.ts":"hot path","":"no key","/etc/passwd":"absolute","a\\u0000b":"nul","src/n.ts":5,
      "src/o.ts":{"nested":true},"docs/long.md":"${"x".repeat(5000)}","__proto__":"a file may be called that"}`;
    const notes = parseStoredFileNotes(stored);
    expect(Object.keys(notes)).toEqual(["src/a.ts", "docs/long.md", "__proto__"]);
    expect(notes["docs/long.md"]).toHaveLength(4000);
    expect(fileNoteOf(notes, "__proto__")).toBe("a file may be called that");
    expect(fileNoteOf(notes, "constructor")).toBeUndefined();
  });
});

describe("serializeFileNotes", () => {
  it("writes non-blank notes as typed, in insertion order, dropping empty keys", () => {
    const notes = { "src/b.ts": "keeps trailing  ", "": "no key", "src/a.ts": " \n ", "src/c.ts": "c" };
    expect(serializeFileNotes(notes)).toBe('{"src/b.ts":"keeps trailing  ","src/c.ts":"c"}');
  });

  it("writes at most 2,000 notes, so the 2,001st is gone after a reload", () => {
    const notes = Object.fromEntries(Array.from({ length: 2001 }, (_, i) => [`f${i}.ts`, `note ${i}`]));
    const reloaded = parseStoredFileNotes(serializeFileNotes(notes));
    expect(Object.keys(reloaded)).toHaveLength(2000);
    expect(reloaded["f1999.ts"]).toBe("note 1999");
    expect(fileNoteOf(reloaded, "f2000.ts")).toBeUndefined();
  });
});

describe("loadFileNotes and saveFileNotes", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    window.localStorage.clear();
  });

  it("keeps each repository's notes under its own key", () => {
    saveFileNotes("/repo/one", { "a.ts": "first" });
    saveFileNotes("/repo/two", { "a.ts": "second" });
    expect(window.localStorage.getItem(fileNotesStorageKey("/repo/one"))).toBe('{"a.ts":"first"}');
    expect(loadFileNotes("/repo/one")).toEqual({ "a.ts": "first" });
    expect(loadFileNotes("/repo/two")).toEqual({ "a.ts": "second" });
    expect(loadFileNotes("/repo/three")).toEqual({});
  });

  it("ignores a storage that throws", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(loadFileNotes("/repo")).toEqual({});
    expect(() => saveFileNotes("/repo", { a: "b" })).not.toThrow();
  });
});

describe("editing notes", () => {
  it.each([
    ["", false],
    [" \n\t", false],
    ["look here  ", true],
  ])("setting %j keeps a note: %s", (text, kept) => {
    const notes = setFileNote({ "a.ts": "old", "b.ts": "other" }, "a.ts", text);
    expect(notes).toEqual(kept ? { "a.ts": text, "b.ts": "other" } : { "b.ts": "other" });
    expect(Object.keys(notes)[0]).toBe(kept ? "a.ts" : "b.ts");
    expect(hasFileNote(notes, "a.ts")).toBe(kept);
  });

  it("keeps notes of files named like Object members, and never changes the notes it was given", () => {
    const before = { "a.ts": "old" };
    const notes = setFileNote(setFileNote(before, "__proto__", "odd name"), "constructor", "also odd");
    expect(Object.keys(notes)).toEqual(["a.ts", "__proto__", "constructor"]);
    expect(hasFileNote(notes, "__proto__")).toBe(true);
    expect(hasFileNote({}, "toString")).toBe(false);
    expect(before).toEqual({ "a.ts": "old" });
  });
});

describe("notes as sent", () => {
  const notes = {
    "src/a.ts": "  hot path ",
    "docs/x.md": "outdated",
    "src/blank.ts": "   ",
    "src/unselected.ts": "not sent",
  };
  const files = [{ relativePath: "src/a.ts" }, { relativePath: "docs/x.md" }, { relativePath: "src/blank.ts" }, { relativePath: "src/a.ts" }];

  it("pairs distinct paths, in locale order, with their trimmed non-blank notes", () => {
    expect(notesForFiles(files, notes)).toEqual([
      { relativePath: "docs/x.md", note: "outdated" },
      { relativePath: "src/a.ts", note: "hot path" },
    ]);
    expect(countFilesWithNotes(files, notes)).toBe(2);
    expect(countFilesWithNotes([], notes)).toBe(0);
    expect(countFilesWithNotes([{ relativePath: "constructor" }], notes)).toBe(0);
  });

  it("finds the notes of any names, in the order of the sorted distinct paths", () => {
    const odd = Object.fromEntries([
      ["__proto__", "proto note"],
      ["Src/B.ts", "upper"],
      ["src/b.ts", " lower "],
      ["caf\u00e9", "composed"],
      ["cafe\u0301", "decomposed"],
      ["toString", "member name"],
      ["unchosen.ts", "not carried"],
    ]);
    const chosen = ["toString", "__proto__", "src/b.ts", "Src/B.ts", "cafe\u0301", "caf\u00e9", "hasOwnProperty", "src/b.ts"];
    const expected = uniqueSortedTexts(chosen)
      .filter((relativePath) => Object.hasOwn(odd, relativePath))
      .map((relativePath) => ({ relativePath, note: odd[relativePath].trim() }));
    expect(expected).toHaveLength(6);
    expect(notesForFiles(chosen.map((relativePath) => ({ relativePath })), odd)).toEqual(expected);
  });

  it.each([
    ["Review the parser.\n", "Review the parser.\n\nFile notes:\n- docs/x.md: outdated\n- src/a.ts: hot path"],
    ["  \n", "File notes:\n- docs/x.md: outdated\n- src/a.ts: hot path"],
    ["", "File notes:\n- docs/x.md: outdated\n- src/a.ts: hot path"],
    ["  Indented stays\t \n\n", "  Indented stays\n\nFile notes:\n- docs/x.md: outdated\n- src/a.ts: hot path"],
  ])("instructions %j become %j", (instructions, sent) => {
    expect(instructionsAsSent(instructions, files, notes)).toBe(sent);
  });

  it("leaves the instructions untouched, trailing space included, when no file has a note", () => {
    expect(appendFileNotes("Keep me \n", [])).toBe("Keep me \n");
    expect(instructionsAsSent("Keep me \n", [{ relativePath: "src/unnoted.ts" }], notes)).toBe("Keep me \n");
  });
});
