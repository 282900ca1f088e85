import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { PromptTemplate } from "../../backend/types";
import type { FlowContext } from "../../app/flowContext";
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

const panel = () => within(document.querySelector<HTMLElement>(".template-panel")!);
const button = (name: string) => panel().getByRole("button", { name }) as HTMLButtonElement;
const status = () => document.querySelector(".template-panel .status-message");
const typeInstructions = (ctx: FlowContext, text: string) => act(() => ctx.patch("assembly", { userInstructions: text }));

beforeAll(() => giveElementsASize());

describe("choosing and applying", () => {
  it("lists every template by kind, shows the selected one and applies it over typed instructions", async () => {
    const { ctx } = await openInstructions();
    const select = panel().getByRole("combobox", { name: "Prompt template" }) as HTMLSelectElement;
    expect([...select.options].map((option) => option.text)).toEqual([
      "No template selected",
      "Built-in · Security Review",
      "Built-in · Bug Hunt",
      "Custom · Mine",
    ]);
    // Start-up selected the first template.
    expect(select.value).toBe("security-review");
    expect(within(panel().getByLabelText("Template tags")).getAllByText(/audit|security/)).toHaveLength(2);
    expect(button("Delete")).toBeDisabled();

    typeInstructions(ctx, "typed by hand");
    await userEvent.selectOptions(select, "custom-1");
    expect(button("Delete")).toBeEnabled();
    await userEvent.click(button("Apply"));
    expect(ctx.state().assembly.userInstructions).toBe("Mine body");
    expect(ctx.state().shell.detailTab).toBe("instructions");
    expect(status()).toHaveTextContent("Applied Mine.");
    expect(status()).toHaveClass("ready");
  });

  it("with no template selected shows no details and refuses the actions that need one", async () => {
    const { ctx } = await openInstructions();
    await userEvent.selectOptions(panel().getByRole("combobox", { name: "Prompt template" }), "");
    expect(panel().getByText("No prompt templates available.")).toHaveClass("muted");
    for (const name of ["Apply", "Duplicate", "Delete"]) expect(button(name)).toBeDisabled();
    // Blank instructions cannot be saved; an empty JSON field cannot be imported.
    expect(button("Save Current")).toBeDisabled();
    expect(button("Import JSON")).toBeDisabled();
    act(() => ctx.ops.applySelectedTemplate());
    expect(status()).toHaveTextContent("Select a prompt template before applying.");
    await act(() => ctx.ops.duplicateSelectedTemplate());
    expect(status()).toHaveTextContent("Select a prompt template before duplicating.");
    await act(() => ctx.ops.importTemplates());
    expect(status()).toHaveTextContent("Paste template JSON before importing.");
    expect(status()).toHaveClass("error");
  });
});

describe("changing the library", () => {
  it("saves the instructions as typed under the default name and selects the first of that name", async () => {
    const saved = [SECURITY, BUGS, template("c-2", "Custom Audit Template", false), template("c-3", "Custom Audit Template", false), MINE];
    const { ctx, backend } = await openInstructions({ create_prompt_template: saved });
    typeInstructions(ctx, "  keep my spaces \n");
    await userEvent.type(panel().getByPlaceholderText("Custom template name"), "   ");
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
    expect(ctx.state().templates.selectedTemplateId).toBe("c-2");
    expect(ctx.state().templates.templateName).toBe("");
  });

  it("duplicates into the copy, deletes a custom template and selects the first one left", async () => {
    const copy = template("c-9", "Security Review Copy", false);
    const { ctx, backend } = await openInstructions({
      duplicate_prompt_template: [SECURITY, BUGS, MINE, copy],
      delete_prompt_template: [SECURITY, BUGS, MINE],
    });
    await userEvent.click(button("Duplicate"));
    await waitFor(() => expect(status()).toHaveTextContent("Duplicated Security Review."));
    expect(backend.argsOf("duplicate_prompt_template")).toEqual([{ templateId: "security-review" }]);
    expect(ctx.state().templates.selectedTemplateId).toBe("c-9");

    await userEvent.click(button("Delete"));
    await waitFor(() => expect(status()).toHaveTextContent("Deleted Security Review Copy."));
    expect(backend.argsOf("delete_prompt_template")).toEqual([{ templateId: "c-9" }]);
    expect(ctx.state().templates.selectedTemplateId).toBe("security-review");
  });

  it("keeps the list and the selection when a call fails, showing the template text", async () => {
    const { ctx, backend } = await openInstructions();
    backend.fail("delete_prompt_template", { code: "builtInTemplate", message: "Built-in prompt templates cannot be deleted" });
    await userEvent.selectOptions(panel().getByRole("combobox", { name: "Prompt template" }), "custom-1");
    await userEvent.click(button("Delete"));
    await waitFor(() =>
      expect(status()).toHaveTextContent("Built-in templates cannot be deleted. Duplicate it before editing your own copy."),
    );
    expect(ctx.state().templates.promptTemplates).toEqual(LIBRARY);
    expect(ctx.state().templates.selectedTemplateId).toBe("custom-1");
    // No notice and no log entry from this panel.
    expect(backend.argsOf("record_feedback_log")).toEqual([]);
  });

  it("shows the newest list when two answers come back in the other order", async () => {
    const { ctx, backend } = await openInstructions();
    backend.defer("duplicate_prompt_template");
    await userEvent.click(button("Duplicate"));
    await userEvent.click(button("Duplicate"));
    const [first, second] = backend.pending("duplicate_prompt_template");
    const one = [...LIBRARY, template("c-1", "Security Review Copy", false)];
    const two = [...one, template("c-2", "Security Review Copy", false)];
    await act(async () => second.resolve(two));
    await act(async () => first.resolve(one));
    expect(ctx.state().templates.promptTemplates).toEqual(two);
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
    expect(panel().getByPlaceholderText("Paste exported custom template JSON here.")).toHaveValue(EXPORT);
    expect(backend.argsOf("plugin:clipboard-manager|write_text")).toEqual([{ text: EXPORT }]);
  });

  it("a clipboard refusal leaves the export in the field and shows the generic text", async () => {
    const { backend } = await openInstructions({ export_prompt_templates_json: EXPORT });
    backend.fail("plugin:clipboard-manager|write_text", "clipboard is not allowed");
    await userEvent.click(button("Export JSON"));
    await waitFor(() => expect(status()).toHaveTextContent("Unexpected local app error."));
    expect(panel().getByPlaceholderText("Paste exported custom template JSON here.")).toHaveValue(EXPORT);
  });

  it("imports the pasted text as typed, selects the first template and keeps the text", async () => {
    const imported = [SECURITY, BUGS, MINE, template("c-5", "Imported", false)];
    const { ctx, backend } = await openInstructions({ import_prompt_templates_json: imported });
    await userEvent.selectOptions(panel().getByRole("combobox", { name: "Prompt template" }), "custom-1");
    const field = panel().getByPlaceholderText("Paste exported custom template JSON here.");
    act(() => ctx.ops.setTemplateImportText(' [{"name":"Imported"}] '));
    await userEvent.click(button("Import JSON"));
    await waitFor(() => expect(status()).toHaveTextContent("Imported prompt templates."));
    expect(backend.argsOf("import_prompt_templates_json")).toEqual([{ json: ' [{"name":"Imported"}] ' }]);
    expect(ctx.state().templates.selectedTemplateId).toBe("security-review");
    expect(field).toHaveValue(' [{"name":"Imported"}] ');
  });

  it("an invalid import shows its text and changes nothing else", async () => {
    const { ctx, backend } = await openInstructions();
    backend.fail("import_prompt_templates_json", { code: "invalidTemplateJson", message: "Prompt template JSON is invalid: x" });
    act(() => ctx.ops.setTemplateImportText("{oops"));
    await userEvent.click(button("Import JSON"));
    await waitFor(() => expect(status()).toHaveTextContent("Template import JSON is invalid."));
    expect(ctx.state().templates.promptTemplates).toEqual(LIBRARY);
  });
});
