// The prompt templates panel's option texts, lookups and names.
import type { PromptTemplate } from "../backend/types";

/** The fields of a `PromptTemplate` the option texts and lookups read. */
export type PromptTemplateSummary = Pick<PromptTemplate, "id" | "name" | "builtIn">;

export const DEFAULT_CUSTOM_TEMPLATE_NAME = "Custom Audit Template";

// "Built-in · Security Review": the template list and the settings' default-template list.
export function templateOptionLabel(template: PromptTemplateSummary): string {
  return `${template.builtIn ? "Built-in" : "Custom"} · ${template.name}`;
}

export function templateNameById(templates: readonly PromptTemplateSummary[]): Map<string, string> {
  return new Map(templates.map((template) => [template.id, template.name]));
}

export function findTemplate<T extends { id: string }>(templates: readonly T[], id: string): T | undefined {
  return id === "" ? undefined : templates.find((template) => template.id === id);
}

export function templateSaveName(nameField: string): string {
  return nameField.trim() || DEFAULT_CUSTOM_TEMPLATE_NAME;
}

export function duplicateTemplateName(name: string): string {
  return `${name} Copy`;
}

// The id to select after a save or a duplicate: the first custom template of that name, if any.
export function firstCustomTemplateId(templates: readonly PromptTemplateSummary[], name: string): string | undefined {
  return templates.find((template) => !template.builtIn && template.name === name)?.id;
}

// A template id the loaded list does not hold selects nothing (a restored history entry whose
// template was deleted).
export function knownTemplateId(templates: readonly { id: string }[], id: string | null): string {
  return id !== null && templates.some((template) => template.id === id) ? id : "";
}
