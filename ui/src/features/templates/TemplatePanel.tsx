// Prompt templates above the instructions: choose and apply one, keep the current instructions as
// a custom template, copy, delete, export and import custom templates.
import { useMemo } from "react";

import { useAppState, useOps } from "../../app/AppContext";
import { StatusMessage } from "../../app/StatusMessage";
import { findTemplate, templateOptionLabel } from "../../lib/templates";

export function TemplatePanel() {
  const ops = useOps();
  const templates = useAppState((state) => state.templates.promptTemplates);
  const selectedTemplateId = useAppState((state) => state.templates.selectedTemplateId);
  const templateName = useAppState((state) => state.templates.templateName);
  const importText = useAppState((state) => state.templates.templateImportText);
  const templateStatus = useAppState((state) => state.templates.templateStatus);
  const instructionsBlank = useAppState((state) => state.assembly.userInstructions.trim() === "");
  const selected = useMemo(() => findTemplate(templates, selectedTemplateId), [templates, selectedTemplateId]);

  return (
    <section className="template-panel" aria-label="Prompt templates">
      <div className="template-selector-row">
        <select
          className="template-select"
          aria-label="Prompt template"
          value={selected ? selected.id : ""}
          onChange={(event) => ops.selectTemplate(event.target.value)}
        >
          <option value="">No template selected</option>
          {templates.map((template) => (
            <option key={template.id} value={template.id}>
              {templateOptionLabel(template)}
            </option>
          ))}
        </select>
        <button type="button" className="ghost-button" disabled={!selected} onClick={() => ops.applySelectedTemplate()}>
          Apply
        </button>
      </div>
      {selected ? (
        <div className="template-meta">
          <div>
            <strong title={selected.name}>{selected.name}</strong>
            <p>{selected.description}</p>
          </div>
          <div className="template-tags" role="group" aria-label="Template tags">
            {selected.tags.map((tag) => (
              <span key={tag}>{tag}</span>
            ))}
          </div>
        </div>
      ) : (
        <p className="muted">No prompt templates available.</p>
      )}
      <div className="template-actions">
        <input
          className="template-name-input"
          aria-label="Custom template name"
          placeholder="Custom template name"
          value={templateName}
          onChange={(event) => ops.setTemplateName(event.target.value)}
        />
        <button
          type="button"
          className="ghost-button"
          disabled={instructionsBlank}
          onClick={() => void ops.saveCurrentAsTemplate()}
        >
          Save Current
        </button>
        <button
          type="button"
          className="ghost-button"
          disabled={!selected}
          onClick={() => void ops.duplicateSelectedTemplate()}
        >
          Duplicate
        </button>
        <button
          type="button"
          className="ghost-button danger"
          disabled={!selected || selected.builtIn}
          onClick={() => void ops.deleteSelectedTemplate()}
        >
          Delete
        </button>
      </div>
      <div className="template-json-actions">
        <button type="button" className="ghost-button" onClick={() => void ops.exportTemplates()}>
          Export JSON
        </button>
        <button
          type="button"
          className="ghost-button"
          disabled={importText.trim() === ""}
          onClick={() => void ops.importTemplates()}
        >
          Import JSON
        </button>
      </div>
      <textarea
        className="template-json-input"
        aria-label="Template JSON"
        placeholder="Paste exported custom template JSON here."
        value={importText}
        onChange={(event) => ops.setTemplateImportText(event.target.value)}
      />
      <StatusMessage line={templateStatus} />
    </section>
  );
}
