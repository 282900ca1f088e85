// Two ways to keep a working set: bundle profiles in local storage (selection and settings, applied
// to whatever repository is open) and workspaces kept by the backend (a repository with its
// selection and settings, opened again on load).
import type { AreaContext } from "../../app/flowContext";
import type { WorkspacePreset, WorkspacePresetInput } from "../../backend/types";
import { statusLine, type AppState, type BundleProfile, type StatusLine } from "../../app/state";
import { resolveContextBudget } from "../../lib/budget";
import { compareText } from "../../lib/collation";
import { selectionFromRelativePaths } from "../../lib/fileIndex";
import {
  describeRepositoryError,
  describeWorkspaceError,
  describeWorkspaceStoreError,
} from "../../lib/errorText";
import { normalizeScopePath } from "../../lib/gitDiff";
import {
  bundleProfileSaveName,
  createdWorkspaceId,
  newBundleProfileId,
  parseExcludePatterns,
  profileAppliedToast,
  profileDeletedMessage,
  profileSavedMessage,
  upsertBundleProfile,
  workspaceLoadedStatus,
  workspaceSaveName,
} from "../../lib/profiles";
import { findTemplate } from "../../lib/templates";
import { REPOSITORY_OPEN } from "../../app/requests";

export const WORKSPACE_MISSING = "Selected workspace no longer exists.";

export interface WorkspaceOps {
  // Fills the workspace-name field with a suggestion unless the user has written one.
  suggestWorkspaceName(name: string): void;

  selectProfile(id: string): void;
  setProfileName(name: string): void;
  saveBundleProfile(): void;
  applyBundleProfile(): void;
  deleteBundleProfile(): void;

  selectWorkspace(id: string): void;
  setWorkspaceName(name: string): void;
  setExcludePatternsText(text: string): void;
  saveWorkspace(): Promise<void>;
  saveNewWorkspace(): Promise<void>;
  renameWorkspace(): Promise<void>;
  deleteWorkspace(): Promise<void>;
  loadSelectedWorkspace(): Promise<void>;
  loadWorkspaceById(id: string): Promise<void>;
  // The list as start-up reads it.
  applyLoadedWorkspaces(workspaces: WorkspacePreset[]): void;
  setWorkspaceStatus(status: StatusLine["status"], message: string): void;
}

// The relative paths of every selected file, in the locale's order.
function selectedRelativePaths(state: AppState): string[] {
  const { selectedPaths, fileIndex } = state.repository;
  const paths: string[] = [];
  for (const path of selectedPaths) {
    const file = fileIndex.fileByPath.get(path);
    if (file) paths.push(file.relativePath);
  }
  return paths.sort(compareText);
}

function selectedTemplateIdOf(state: AppState): string | null {
  const { promptTemplates, selectedTemplateId } = state.templates;
  return findTemplate(promptTemplates, selectedTemplateId)?.id ?? null;
}

export function createWorkspaceOps(ctx: AreaContext<"workspaces">): WorkspaceOps {
  const { client } = ctx;
  const setStatus = (status: StatusLine["status"], message: string) =>
    ctx.patch("workspaces", { workspaceStatus: statusLine(status, message) });

  // ---- Profiles ----

  const selectedProfile = () => {
    const { profiles, selectedProfileId } = ctx.state().workspaces;
    return selectedProfileId === "" ? undefined : profiles.find((profile) => profile.id === selectedProfileId);
  };

  function saveBundleProfile() {
    const state = ctx.state();
    const active = state.repository.activeRepository;
    if (!active) {
      ctx.ops.showToast("error", "No repository selected", "Select a repository before saving a bundle profile.");
      return;
    }
    const previous = selectedProfile();
    const now = new Date().toISOString();
    const { assembly, gitDiff } = state;
    const profile: BundleProfile = {
      id: previous?.id ?? newBundleProfileId(),
      name: bundleProfileSaveName(
        state.workspaces.profileName,
        previous,
        state.repository.repositoryMetadata?.name ?? active.name,
      ),
      repoRoot: active.rootPath,
      selectedRelativePaths: selectedRelativePaths(state),
      outputFormat: assembly.outputFormat,
      selectedTemplateId: selectedTemplateIdOf(state) ?? "",
      userInstructions: assembly.userInstructions,
      budgetPreset: assembly.budgetPreset,
      customBudget: assembly.customBudget,
      appMode: gitDiff.appMode,
      gitDiffComparisonMode: gitDiff.gitDiffComparisonMode,
      gitDiffScopePath: normalizeScopePath(gitDiff.gitDiffScopePath) ?? "",
      gitDiffIncludeMode: gitDiff.gitDiffIncludeMode,
      createdAt: previous?.createdAt ?? now,
      updatedAt: now,
    };
    ctx.patch("workspaces", (current) => ({
      profiles: upsertBundleProfile(current.profiles, profile),
      selectedProfileId: profile.id,
      profileName: profile.name,
    }));
    ctx.ops.showToast(
      "success",
      "Saved bundle profile",
      profileSavedMessage(profile.name, profile.selectedRelativePaths.length),
    );
  }

  function applyBundleProfile() {
    const profile = selectedProfile();
    if (!profile) return;
    const { selectedPaths, selectionReasons, missing } = selectionFromRelativePaths(
      ctx.state().repository.fileIndex,
      profile.selectedRelativePaths,
    );
    ctx.ops.replaceSelection(selectedPaths, selectionReasons);
    ctx.ops.setOutputFormat(profile.outputFormat);
    ctx.ops.selectTemplate(profile.selectedTemplateId);
    ctx.ops.setUserInstructions(profile.userInstructions);
    ctx.ops.setBudgetPreset(profile.budgetPreset);
    ctx.ops.setCustomBudgetInput(String(profile.customBudget));
    ctx.ops.applyGitDiffProfileSettings({
      appMode: profile.appMode,
      gitDiffComparisonMode: profile.gitDiffComparisonMode,
      gitDiffScopePath: profile.gitDiffScopePath,
      gitDiffIncludeMode: profile.gitDiffIncludeMode,
    });
    ctx.patch("workspaces", { profileName: profile.name });
    const toast = profileAppliedToast(profile.name, missing);
    ctx.ops.showToast(toast.type, toast.title, toast.message, toast.details);
  }

  function deleteBundleProfile() {
    const profile = selectedProfile();
    if (!profile) return;
    ctx.patch("workspaces", (current) => ({
      profiles: current.profiles.filter((candidate) => candidate.id !== profile.id),
      selectedProfileId: "",
      profileName: "",
    }));
    ctx.ops.showToast("info", "Deleted bundle profile", profileDeletedMessage(profile.name));
  }

  // ---- Workspaces ----

  // Every changing call answers the whole list: the answer to the latest call paints, an older one
  // is dropped (the latest list already holds its change).
  const change = (
    call: () => Promise<WorkspacePreset[]>,
    then: (workspaces: WorkspacePreset[], previous: WorkspacePreset[]) => void,
  ) =>
    ctx.request("workspaceList", {}, async (ticket) => {
      let workspaces: WorkspacePreset[];
      try {
        workspaces = await call();
      } catch (error) {
        if (ticket.wanted()) setStatus("error", describeWorkspaceStoreError(error));
        return;
      }
      if (!ticket.wanted()) return;
      const previous = ctx.state().workspaces.workspacePresets;
      ctx.patch("workspaces", { workspacePresets: workspaces });
      then(workspaces, previous);
    });

  function buildWorkspaceInput(): WorkspacePresetInput | null {
    const state = ctx.state();
    const active = state.repository.activeRepository;
    if (!active) {
      setStatus("error", "Select a repository before saving a workspace.");
      return null;
    }
    const { assembly, workspaces } = state;
    return {
      name: workspaceSaveName(workspaces.workspaceName, active.rootPath),
      repoRoot: active.rootPath,
      selectedRelativePaths: selectedRelativePaths(state),
      outputFormat: assembly.outputFormat,
      selectedTemplateId: selectedTemplateIdOf(state),
      userInstructions: assembly.userInstructions,
      contextBudget: resolveContextBudget(assembly.budgetPreset, assembly.customBudget),
      customExcludePatterns: parseExcludePatterns(workspaces.excludePatternsText),
    };
  }

  async function createWorkspace(input: WorkspacePresetInput, savedMessage: string) {
    await change(
      () => client.createWorkspace(input),
      (workspaces, previous) => {
        ctx.patch("workspaces", { selectedWorkspaceId: createdWorkspaceId(previous, workspaces), workspaceName: input.name });
        setStatus("ready", savedMessage);
      },
    );
  }

  // What the workspace brings back besides the repository and the selection. Applied only once its
  // repository has loaded, so that a load that fails leaves what the user had typed.
  function applySettings(workspace: WorkspacePreset) {
    ctx.patch("workspaces", {
      workspaceName: workspace.name,
      excludePatternsText: workspace.customExcludePatterns.join("\n"),
    });
    ctx.ops.setOutputFormat(workspace.outputFormat);
    ctx.ops.selectTemplate(workspace.selectedTemplateId ?? "");
    ctx.ops.setUserInstructions(workspace.userInstructions);
    ctx.ops.applyBudget(workspace.contextBudget);
  }

  // Loading a workspace opens its repository: the later of two openings wins, and a refresh already
  // under way runs on until this one starts its own load.
  const applyWorkspace = (workspace: WorkspacePreset) =>
    ctx.request(REPOSITORY_OPEN, {}, async (ticket) => {
      ticket.mark("workspaces", { workspaceStatus: statusLine("loading", `Loading workspace ${workspace.name}.`) });
      try {
        await client.setSelectedRepository(workspace.repoRoot);
      } catch (error) {
        if (!ticket.wanted()) return;
        ctx.ops.setRepositoryStatus("error", describeRepositoryError(error));
        setStatus("error", describeWorkspaceError(error));
        return;
      }
      if (!ticket.wanted()) return;
      const outcome = await ctx.ops.loadRepository(
        workspace.repoRoot,
        "Loading workspace repository",
        `Workspace loaded: ${workspace.name}`,
        { customExcludePatterns: workspace.customExcludePatterns, restoreRelativePaths: workspace.selectedRelativePaths },
      );
      if (outcome.status === "superseded") return ticket.giveWay();
      if (outcome.status === "failed") {
        ctx.ops.resetRepositoryState(describeRepositoryError(outcome.error), "error");
        setStatus("error", describeWorkspaceError(outcome.error));
        return;
      }
      applySettings(workspace);
      const loaded = workspaceLoadedStatus(workspace.name, outcome.missing.length);
      setStatus(loaded.status, loaded.message);
    });

  const findWorkspace = (id: string) =>
    id === "" ? undefined : ctx.state().workspaces.workspacePresets.find((workspace) => workspace.id === id);

  return {
    suggestWorkspaceName(name) {
      ctx.patch("workspaces", (current) => (current.workspaceName === "" ? { workspaceName: name } : {}));
    },

    selectProfile(id) {
      const profile = ctx.state().workspaces.profiles.find((candidate) => candidate.id === id);
      ctx.patch("workspaces", { selectedProfileId: profile ? profile.id : "", profileName: profile?.name ?? "" });
    },
    setProfileName: (name) => ctx.patch("workspaces", { profileName: name }),
    saveBundleProfile,
    applyBundleProfile,
    deleteBundleProfile,

    selectWorkspace(id) {
      const workspace = findWorkspace(id);
      if (!workspace) {
        ctx.patch("workspaces", { selectedWorkspaceId: "" });
        return;
      }
      ctx.patch("workspaces", { selectedWorkspaceId: workspace.id, workspaceName: workspace.name });
    },
    setWorkspaceName: (name) => ctx.patch("workspaces", { workspaceName: name }),
    setExcludePatternsText: (text) => ctx.patch("workspaces", { excludePatternsText: text }),

    async saveWorkspace() {
      const input = buildWorkspaceInput();
      if (!input) return;
      const selectedId = ctx.state().workspaces.selectedWorkspaceId;
      setStatus("loading", "Saving workspace.");
      if (selectedId === "") {
        await createWorkspace(input, `Saved workspace ${input.name}.`);
        return;
      }
      // The backend keeps the workspace's id and creation time.
      await change(
        () => client.updateWorkspace(selectedId, input),
        () => {
          ctx.patch("workspaces", { workspaceName: input.name });
          setStatus("ready", `Saved workspace ${input.name}.`);
        },
      );
    },

    async saveNewWorkspace() {
      const input = buildWorkspaceInput();
      if (!input) return;
      setStatus("loading", "Saving new workspace.");
      await createWorkspace(input, `Saved new workspace ${input.name}.`);
    },

    async renameWorkspace() {
      const { selectedWorkspaceId, workspaceName } = ctx.state().workspaces;
      if (selectedWorkspaceId === "") {
        setStatus("error", "Select a workspace before renaming.");
        return;
      }
      await change(
        () => client.renameWorkspace(selectedWorkspaceId, workspaceName),
        () => setStatus("ready", `Renamed workspace to ${workspaceName.trim()}.`),
      );
    },

    async deleteWorkspace() {
      const { selectedWorkspaceId } = ctx.state().workspaces;
      if (selectedWorkspaceId === "") {
        setStatus("error", "Select a workspace before deleting.");
        return;
      }
      const name = findWorkspace(selectedWorkspaceId)?.name ?? ctx.state().workspaces.workspaceName;
      await change(
        () => client.deleteWorkspace(selectedWorkspaceId),
        (workspaces) => {
          ctx.patch("workspaces", {
            selectedWorkspaceId: workspaces[0]?.id ?? "",
            workspaceName: workspaces[0]?.name ?? "",
          });
          setStatus("ready", `Deleted workspace ${name}.`);
        },
      );
    },

    async loadSelectedWorkspace() {
      const { selectedWorkspaceId } = ctx.state().workspaces;
      if (selectedWorkspaceId === "") {
        setStatus("error", "Select a workspace before loading.");
        return;
      }
      const workspace = findWorkspace(selectedWorkspaceId);
      if (!workspace) {
        setStatus("error", WORKSPACE_MISSING);
        return;
      }
      await applyWorkspace(workspace);
    },

    async loadWorkspaceById(id) {
      const workspace = findWorkspace(id);
      if (!workspace) {
        setStatus("error", WORKSPACE_MISSING);
        return;
      }
      ctx.patch("workspaces", { selectedWorkspaceId: workspace.id, workspaceName: workspace.name });
      await applyWorkspace(workspace);
    },

    applyLoadedWorkspaces: (workspaces) => ctx.patch("workspaces", { workspacePresets: workspaces }),
    setWorkspaceStatus: setStatus,
  };
}
