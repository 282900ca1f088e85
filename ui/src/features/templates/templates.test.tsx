import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { PromptTemplate } from "../../backend/types";
import { DEFAULT_SETTINGS, giveElementsASize, gitUnavailable, scanOf } from "../../test/fixtures";
import { renderApp } from "../../test/renderApp";
import { CUSTOM_TEMPLATE_DESCRIPTION } from "./templateOps";

const ROOT = "/home/dev/app";

function template(id: string, name: string, builtIn: boolean, extra: Partial<PromptTemplate> = {}): PromptTemplate {
  return {
    id,
    name,
    description: `${name} description`,
    body: `${name} body`,
    tags: builtIn ? ["audit", "security"] : ["custom"],
    createdAt: "",
    updatedAt: "",
    builtIn,
    ...extra,
  };
}

const SECURITY = template("security-review", "Security Review", true);
const BUGS = template("bug-hunt", "Bug Hunt", true);
const MINE = template("custom-1", "Mine", false);
const LIBRARY = [SECURITY, BUGS, MINE];
const LIBRARY_OPTIONS = ["No template selected", "Built-in · Security Review", "Built-in · Bug Hunt", "Custom · Mine"];

// The workbench with a repository open (the detail pane shows only then), on the Instructions tab.
async function openInstructions(answers: Parameters<typeof renderApp>[0] = {}) {
  const rendered = renderApp({
    load_prompt_templates: LIBRARY,
    load_app_settings: { settings: { ...DEFAULT_SETTINGS, selectedRepositoryPath: ROOT }, repositoryError: null },
    refresh_repository: { path: ROOT, name: "app", refreshedAt: "1700000000" },
    get_git_metadata: gitUnavailable,
    scan_repository: scanOf(ROOT, ["src/a.ts"]),
    ...answers,
  });
  await screen.findByText("Saved repository restored");
  await userEvent.click(screen.getByRole("tab", { name: "Instructions" }));
  return rendered;
}

const panel = () => within(screen.getByRole("region", { name: "Prompt templates" }));
const button = (name: string) => panel().getByRole("button", { name }) as HTMLButtonElement;
const status = () => panel().getByRole("status");
const templateList = () => panel().getByRole("combobox", { name: "Prompt template" }) as HTMLSelectElement;
const optionTexts = () => within(templateList()).getAllByRole("option").map((option) => option.textContent);
const instructions = () => screen.getByRole("textbox", { name: "User instructions" });
const jsonField = () => panel().getByRole("textbox", { name: "Template JSON" });

async function typeInstructions(text: string) {
  await userEvent.clear(instructions());
  await userEvent.type(instructions(), text);
}

// Pastes into the JSON field, as a user brings an export back.
async function pasteJson(text: string) {
  await userEvent.click(jsonField());
  await userEvent.paste(text);
}

beforeAll(() => giveElementsASize());

describe("choosing and applying", () => {
  it("lists every template by kind, shows the selected one and applies it over typed instructions", async () => {
    await openInstructions();
    const select = templateList();
    expect(optionTexts()).toEqual(LIBRARY_OPTIONS);
    // Start-up selected the first template.
    expect(select.value).toBe("security-review");
    expect(panel().getByText("Security Review description")).toBeInTheDocument();
    expect(within(panel().getByRole("group", { name: "Template tags" })).getAllByText(/audit|security/)).toHaveLength(2);
    expect(button("Delete")).toBeDisabled();

    await typeInstructions("typed by hand");
    await userEvent.selectOptions(select, "custom-1");
    expect(button("Delete")).toBeEnabled();
    expect(within(panel().getByRole("group", { name: "Template tags" })).getByText("custom")).toBeInTheDocument();
    await userEvent.click(button("Apply"));
    expect(instructions()).toHaveValue("Mine body");
    expect(status()).toHaveTextContent("Applied Mine.");
    expect(status()).toHaveClass("ready");
  });

  it("with no template selected shows no details and refuses the actions that need one", async () => {
    await openInstructions();
    await userEvent.selectOptions(templateList(), "");
    expect(panel().getByText("No prompt templates available.")).toBeInTheDocument();
    expect(panel().queryByRole("group", { name: "Template tags" })).toBeNull();
    for (const name of ["Apply", "Duplicate", "Delete"]) expect(button(name)).toBeDisabled();
    // Blank instructions cannot be saved; an empty JSON field cannot be imported.
    expect(button("Save Current")).toBeDisabled();
    expect(button("Import JSON")).toBeDisabled();
    await typeInstructions("   ");
    expect(button("Save Current")).toBeDisabled();
    await pasteJson("  ");
    expect(button("Import JSON")).toBeDisabled();
  });
});

describe("changing the library", () => {
  it("saves the instructions as typed under the default name and selects the first of that name", async () => {
    const saved = [SECURITY, BUGS, template("c-2", "Custom Audit Template", false), template("c-3", "Custom Audit Template", false), MINE];
    const { backend } = await openInstructions({ create_prompt_template: saved });
    await typeInstructions("  keep my spaces {Enter}");
    await userEvent.type(panel().getByRole("textbox", { name: "Custom template name" }), "   ");
    await userEvent.click(button("Save Current"));
    await waitFor(() => expect(status()).toHaveTextContent("Saved custom template Custom Audit Template."));
    expect(backend.argsOf("create_prompt_template")).toEqual([
      {
        input: {
          name: "Custom Audit Template",
          description: CUSTOM_TEMPLATE_DESCRIPTION,
          body: "  keep my spaces \n",
          tags: ["custom"],
        },
      },
    ]);
    expect(templateList()).toHaveValue("c-2");
    expect(panel().getByRole("textbox", { name: "Custom template name" })).toHaveValue("");
  });

  it("duplicates into the copy, deletes a custom template and selects the first one left", async () => {
    const copy = template("c-9", "Security Review Copy", false);
    const { backend } = await openInstructions({
      duplicate_prompt_template: [SECURITY, BUGS, MINE, copy],
      delete_prompt_template: [SECURITY, BUGS, MINE],
    });
    await userEvent.click(button("Duplicate"));
    await waitFor(() => expect(status()).toHaveTextContent("Duplicated Security Review."));
    expect(backend.argsOf("duplicate_prompt_template")).toEqual([{ templateId: "security-review" }]);
    expect(templateList()).toHaveValue("c-9");
    expect(optionTexts()).toContain("Custom · Security Review Copy");

    await userEvent.click(button("Delete"));
    await waitFor(() => expect(status()).toHaveTextContent("Deleted Security Review Copy."));
    expect(backend.argsOf("delete_prompt_template")).toEqual([{ templateId: "c-9" }]);
    expect(templateList()).toHaveValue("security-review");
    expect(optionTexts()).not.toContain("Custom · Security Review Copy");
  });

  it("keeps the list and the selection when a call fails, showing the template text", async () => {
    const { backend } = await openInstructions();
    backend.fail("delete_prompt_template", { code: "builtInTemplate", message: "Built-in prompt templates cannot be deleted" });
    await userEvent.selectOptions(templateList(), "custom-1");
    await userEvent.click(button("Delete"));
    await waitFor(() =>
      expect(status()).toHaveTextContent("Built-in templates cannot be deleted. Duplicate it before editing your own copy."),
    );
    expect(status()).toHaveClass("error");
    expect(optionTexts()).toEqual(LIBRARY_OPTIONS);
    expect(templateList()).toHaveValue("custom-1");
    // No notice and no log entry from this panel.
    expect(backend.argsOf("record_feedback_log")).toEqual([]);
  });

  it("shows the newest list when two answers come back in the other order", async () => {
    const { backend } = await openInstructions();
    backend.defer("duplicate_prompt_template");
    await userEvent.click(button("Duplicate"));
    await userEvent.click(button("Duplicate"));
    const [first, second] = backend.pending("duplicate_prompt_template");
    const one = [...LIBRARY, template("c-1", "Security Review Copy", false)];
    const two = [...one, template("c-2", "Security Review Copy", false)];
    await act(async () => second.resolve(two));
    await act(async () => first.resolve(one));
    expect(optionTexts()).toEqual([...LIBRARY_OPTIONS, "Custom · Security Review Copy", "Custom · Security Review Copy"]);
  });
});

describe("export and import", () => {
  const EXPORT = '{\n  "schemaVersion": 1,\n  "templates": []\n}';

  it("puts the export into the field and on the clipboard", async () => {
    const { backend } = await openInstructions({
      export_prompt_templates_json: EXPORT,
      "plugin:clipboard-manager|write_text": null,
    });
    await userEvent.click(button("Export JSON"));
    await waitFor(() =>
      expect(status()).toHaveTextContent("Exported custom templates JSON and copied it to the clipboard."),
    );
    expect(jsonField()).toHaveValue(EXPORT);
    expect(backend.argsOf("plugin:clipboard-manager|write_text")).toEqual([{ text: EXPORT }]);
  });

  it("a clipboard refusal leaves the export in the field and shows the generic text", async () => {
    const { backend } = await openInstructions({ export_prompt_templates_json: EXPORT });
    backend.fail("plugin:clipboard-manager|write_text", "clipboard is not allowed");
    await userEvent.click(button("Export JSON"));
    await waitFor(() => expect(status()).toHaveTextContent("Unexpected local app error."));
    expect(jsonField()).toHaveValue(EXPORT);
  });

  it("imports the pasted text as typed, selects the first template and keeps the text", async () => {
    const imported = [SECURITY, BUGS, MINE, template("c-5", "Imported", false)];
    const { backend } = await openInstructions({ import_prompt_templates_json: imported });
    await userEvent.selectOptions(templateList(), "custom-1");
    const field = jsonField();
    await pasteJson(' [{"name":"Imported"}] ');
    await userEvent.click(button("Import JSON"));
    await waitFor(() => expect(status()).toHaveTextContent("Imported prompt templates."));
    expect(backend.argsOf("import_prompt_templates_json")).toEqual([{ json: ' [{"name":"Imported"}] ' }]);
    expect(templateList()).toHaveValue("security-review");
    expect(optionTexts()).toContain("Custom · Imported");
    expect(field).toHaveValue(' [{"name":"Imported"}] ');
  });

  it("an invalid import shows its text and changes nothing else", async () => {
    const { backend } = await openInstructions();
    backend.fail("import_prompt_templates_json", { code: "invalidTemplateJson", message: "Prompt template JSON is invalid: x" });
    await pasteJson("{oops");
    await userEvent.click(button("Import JSON"));
    await waitFor(() => expect(status()).toHaveTextContent("Template import JSON is invalid."));
    expect(optionTexts()).toEqual(LIBRARY_OPTIONS);
    expect(jsonField()).toHaveValue("{oops");
  });
});
