import { describe, expect, it } from "vitest";

import {
  appendFileNotes,
  countFilesWithNotes,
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
  type NoteStorage,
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
    expect(parseStoredFileNotes(raw).size).toBe(0);
  });

  it("keeps string notes under safe relative keys and cuts them to 4,000 code units", () => {
    const stored = `{"src/a.ts":"hot path","":"no key","/etc/passwd":"absolute","a\\u0000b":"nul","src/n.ts":5,
      "src/o.ts":{"nested":true},"docs/long.md":"${"x".repeat(5000)}","__proto__":"a file may be called that"}`;
    const notes = parseStoredFileNotes(stored);
    expect([...notes.keys()]).toEqual(["src/a.ts", "docs/long.md", "__proto__"]);
    expect(notes.get("docs/long.md")).toHaveLength(4000);
    expect(notes.get("__proto__")).toBe("a file may be called that");
  });
});

describe("serializeFileNotes", () => {
  it("writes non-blank notes as typed, in insertion order, dropping empty keys", () => {
    const notes = new Map([
      ["src/b.ts", "keeps trailing  "],
      ["", "no key"],
      ["src/a.ts", " \n "],
      ["10", "numeric-looking name"],
    ]);
    expect(serializeFileNotes(notes)).toBe('{"src/b.ts":"keeps trailing  ","10":"numeric-looking name"}');
  });

  it("writes at most 2,000 notes, so the 2,001st is gone after a reload", () => {
    const notes = new Map(Array.from({ length: 2001 }, (_, i) => [`f${i}.ts`, `note ${i}`] as [string, string]));
    const reloaded = parseStoredFileNotes(serializeFileNotes(notes));
    expect(reloaded.size).toBe(2000);
    expect(reloaded.has("f1999.ts")).toBe(true);
    expect(reloaded.has("f2000.ts")).toBe(false);
  });
});

describe("loadFileNotes and saveFileNotes", () => {
  function memoryStorage(): NoteStorage & { items: Map<string, string> } {
    const items = new Map<string, string>();
    return { items, getItem: (key) => items.get(key) ?? null, setItem: (key, value) => void items.set(key, value) };
  }

  it("keeps each repository's notes under its own key", () => {
    const storage = memoryStorage();
    saveFileNotes(storage, "/repo/one", new Map([["a.ts", "first"]]));
    saveFileNotes(storage, "/repo/two", new Map([["a.ts", "second"]]));
    expect(loadFileNotes(storage, "/repo/one").get("a.ts")).toBe("first");
    expect(loadFileNotes(storage, "/repo/two").get("a.ts")).toBe("second");
    expect(loadFileNotes(storage, "/repo/three").size).toBe(0);
  });

  it("ignores a storage that throws", () => {
    const broken: NoteStorage = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("quota");
      },
    };
    expect(loadFileNotes(broken, "/repo").size).toBe(0);
    expect(() => saveFileNotes(broken, "/repo", new Map([["a", "b"]]))).not.toThrow();
  });
});

describe("editing notes", () => {
  it.each([
    ["", false],
    [" \n\t", false],
    ["look here  ", true],
  ])("setting %j keeps a note: %s", (text, kept) => {
    const notes = setFileNote(new Map([["a.ts", "old"]]), "a.ts", text);
    expect(notes.get("a.ts")).toBe(kept ? text : undefined);
    expect(hasFileNote(notes, "a.ts")).toBe(kept);
  });

  it("never changes the map it was given", () => {
    const before = new Map([["a.ts", "old"]]);
    setFileNote(before, "b.ts", "new");
    expect([...before]).toEqual([["a.ts", "old"]]);
  });
});

describe("notes as sent", () => {
  const notes = new Map([
    ["src/a.ts", "  hot path "],
    ["docs/x.md", "outdated"],
    ["src/blank.ts", "   "],
    ["src/unselected.ts", "not sent"],
  ]);
  const files = [{ relativePath: "src/a.ts" }, { relativePath: "docs/x.md" }, { relativePath: "src/blank.ts" }, { relativePath: "src/a.ts" }];

  it("pairs distinct paths, in locale order, with their trimmed non-blank notes", () => {
    expect(notesForFiles(files, notes)).toEqual([
      { relativePath: "docs/x.md", note: "outdated" },
      { relativePath: "src/a.ts", note: "hot path" },
    ]);
    expect(countFilesWithNotes(files, notes)).toBe(2);
    expect(countFilesWithNotes([], notes)).toBe(0);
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
