// Prompt templates' operations: apply one to the instructions, save, duplicate, delete, export and
// import. Failures show in the panel's status line only.
import type { AreaContext } from "../../app/flowContext";
import type { PromptTemplate } from "../../backend/types";
import { statusLine, type Status } from "../../app/state";
import { describeTemplateError } from "../../lib/errorText";
import {
  duplicateTemplateName,
  findTemplate,
  firstCustomTemplateId,
  templateSaveName,
} from "../../lib/templates";

export const CUSTOM_TEMPLATE_DESCRIPTION = "Custom template created from current instructions.";

export interface TemplateOps {
  selectTemplate(id: string): void;
  setTemplateName(name: string): void;
  setTemplateImportText(text: string): void;
  applySelectedTemplate(): void;
  saveCurrentAsTemplate(): Promise<void>;
  duplicateSelectedTemplate(): Promise<void>;
  deleteSelectedTemplate(): Promise<void>;
  exportTemplates(): Promise<void>;
  importTemplates(): Promise<void>;
  // The list as start-up reads it; the first template is selected unless one already is.
  applyLoadedTemplates(templates: PromptTemplate[]): void;
  setTemplateStatus(status: Status, message: string): void;
}

export function createTemplateOps(ctx: AreaContext<"templates">): TemplateOps {
  const { client } = ctx;
  const ready = (message: string) => ctx.patch("templates", { templateStatus: statusLine("ready", message) });
  const fail = (error: unknown) =>
    ctx.patch("templates", { templateStatus: statusLine("error", describeTemplateError(error)) });
  const selected = () => {
    const { promptTemplates, selectedTemplateId } = ctx.state().templates;
    return findTemplate(promptTemplates, selectedTemplateId);
  };

  // Runs one list-changing call. Every one answers the whole list: the answer to the latest call
  // paints (`then` with it) and an older one is dropped, so two quick actions never leave the earlier
  // list on screen.
  const change = (call: () => Promise<PromptTemplate[]>, then: (templates: PromptTemplate[]) => void) =>
    ctx.request("templateList", {}, async (ticket) => {
      let templates: PromptTemplate[];
      try {
        templates = await call();
      } catch (error) {
        if (ticket.wanted()) fail(error);
        return;
      }
      if (!ticket.wanted()) return;
      ctx.patch("templates", { promptTemplates: templates });
      then(templates);
    });

  return {
    selectTemplate: (id) => ctx.patch("templates", { selectedTemplateId: id }),
    setTemplateName: (name) => ctx.patch("templates", { templateName: name }),
    setTemplateImportText: (text) => ctx.patch("templates", { templateImportText: text }),

    applySelectedTemplate() {
      const template = selected();
      if (!template) {
        ctx.patch("templates", {
          templateStatus: statusLine("error", "Select a prompt template before applying."),
        });
        return;
      }
      ctx.ops.setUserInstructions(template.body);
      ctx.ops.setDetailTab("instructions");
      ready(`Applied ${template.name}.`);
    },

    async saveCurrentAsTemplate() {
      const name = templateSaveName(ctx.state().templates.templateName);
      const body = ctx.state().assembly.userInstructions;
      await change(
        () => client.createPromptTemplate({ name, description: CUSTOM_TEMPLATE_DESCRIPTION, body, tags: ["custom"] }),
        (templates) => {
          const id = firstCustomTemplateId(templates, name);
          ctx.patch("templates", (current) => ({
            selectedTemplateId: id ?? current.selectedTemplateId,
            templateName: "",
          }));
          ready(`Saved custom template ${name}.`);
        },
      );
    },

    async duplicateSelectedTemplate() {
      const template = selected();
      if (!template) {
        ctx.patch("templates", {
          templateStatus: statusLine("error", "Select a prompt template before duplicating."),
        });
        return;
      }
      await change(
        () => client.duplicatePromptTemplate(template.id),
        (templates) => {
          const id = firstCustomTemplateId(templates, duplicateTemplateName(template.name));
          if (id !== undefined) ctx.patch("templates", { selectedTemplateId: id });
          ready(`Duplicated ${template.name}.`);
        },
      );
    },

    async deleteSelectedTemplate() {
      const template = selected();
      if (!template) return;
      await change(
        () => client.deletePromptTemplate(template.id),
        (templates) => {
          ctx.patch("templates", { selectedTemplateId: templates[0]?.id ?? "" });
          ready(`Deleted ${template.name}.`);
        },
      );
    },

    // The export fills the JSON field, unless the user has written there while it was on its way:
    // their text stays and the export goes to the clipboard only.
    exportTemplates: () =>
      ctx.request("templateExport", {}, async (ticket) => {
        const fieldAtStart = ctx.state().templates.templateImportText;
        let text: string;
        try {
          text = await client.exportPromptTemplatesJson();
        } catch (error) {
          if (ticket.wanted()) fail(error);
          return;
        }
        if (!ticket.wanted()) return;
        const fieldKept = ctx.state().templates.templateImportText === fieldAtStart;
        // The field holds the export even when the clipboard refuses it, so it can be copied by hand.
        if (fieldKept) ctx.patch("templates", { templateImportText: text });
        try {
          await client.writeClipboardText(text);
        } catch (error) {
          if (ticket.wanted()) fail(error);
          return;
        }
        if (!ticket.wanted()) return;
        ready(
          fieldKept
            ? "Exported custom templates JSON and copied it to the clipboard."
            : "Exported custom templates JSON to the clipboard; the JSON field keeps the text you entered.",
        );
      }),

    async importTemplates() {
      const json = ctx.state().templates.templateImportText;
      if (json.trim() === "") {
        ctx.patch("templates", {
          templateStatus: statusLine("error", "Paste template JSON before importing."),
        });
        return;
      }
      await change(
        () => client.importPromptTemplatesJson(json),
        (templates) => {
          ctx.patch("templates", { selectedTemplateId: templates[0]?.id ?? "" });
          ready("Imported prompt templates.");
        },
      );
    },

    applyLoadedTemplates(templates) {
      ctx.patch("templates", (current) => ({
        promptTemplates: templates,
        selectedTemplateId: current.selectedTemplateId !== "" ? current.selectedTemplateId : (templates[0]?.id ?? ""),
      }));
    },

    setTemplateStatus: (status, message) => ctx.patch("templates", { templateStatus: statusLine(status, message) }),
  };
}
