import { describe, expect, it, vi } from "vitest";

import { memoByObject, memoByObjects } from "./memo";

describe("memoByObject", () => {
  it("derives once per object, also when the value is undefined, and again for another object", () => {
    const derive = vi.fn((list: readonly number[]) => (list.length === 0 ? undefined : list.length));
    const lengthOf = memoByObject(derive);
    const empty: number[] = [];
    const three = [1, 2, 3];
    expect(lengthOf(empty)).toBeUndefined();
    expect(lengthOf(empty)).toBeUndefined();
    expect(lengthOf(three)).toBe(3);
    expect(lengthOf(three)).toBe(3);
    expect(lengthOf([1, 2, 3])).toBe(3);
    expect(derive).toHaveBeenCalledTimes(3);
  });
});

describe("memoByObjects", () => {
  it("derives once per pair; either object changing derives again", () => {
    const derive = vi.fn((a: { n: number }, b: { n: number }) => ({ sum: a.n + b.n }));
    const sum = memoByObjects(derive);
    const one = { n: 1 };
    const two = { n: 2 };
    const first = sum(one, two);
    expect(sum(one, two)).toBe(first);
    expect(sum(two, one)).toEqual({ sum: 3 });
    expect(sum(two, one)).not.toBe(first);
    expect(sum(one, { n: 2 })).not.toBe(first);
    expect(derive).toHaveBeenCalledTimes(3);
  });
});
