import { describe, expect, it } from "vitest";
import {
  duplicateTemplateName,
  findTemplate,
  firstCustomTemplateId,
  knownTemplateId,
  templateNameById,
  templateOptionLabel,
  templateSaveName,
} from "./templates";

const templates = [
  { id: "security", name: "Security Review", builtIn: true },
  { id: "custom-2", name: "Mine", builtIn: false },
  { id: "custom-1", name: "Mine", builtIn: false },
  { id: "copy", name: "Security Review Copy", builtIn: false },
];

describe("templates", () => {
  it("option labels", () => {
    expect(templates.map(templateOptionLabel)).toEqual([
      "Built-in · Security Review",
      "Custom · Mine",
      "Custom · Mine",
      "Custom · Security Review Copy",
    ]);
  });

  it("id-to-name map and lookups", () => {
    expect(templateNameById(templates).get("copy")).toBe("Security Review Copy");
    expect(findTemplate(templates, "custom-1")?.name).toBe("Mine");
    expect(findTemplate(templates, "")).toBeUndefined();
    expect(knownTemplateId(templates, "security")).toBe("security");
    expect(knownTemplateId(templates, "deleted")).toBe("");
    expect(knownTemplateId(templates, null)).toBe("");
  });

  it.each([
    ["", "Custom Audit Template"],
    ["   ", "Custom Audit Template"],
    [" Mine ", "Mine"],
  ])("save name from %j", (field, expected) => {
    expect(templateSaveName(field)).toBe(expected);
  });

  it("selects the first custom template of a name in the returned order, never a built-in", () => {
    expect(firstCustomTemplateId(templates, "Mine")).toBe("custom-2");
    expect(firstCustomTemplateId(templates, duplicateTemplateName("Security Review"))).toBe("copy");
    expect(firstCustomTemplateId(templates, "Security Review")).toBeUndefined();
  });
});
