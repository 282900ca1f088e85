// The two gates before a bundle leaves the application: the preflight dialog, and the local secret
// scan with its review and the review's four outcomes.
import type { AreaContext } from "../../app/flowContext";
import type { Ticket } from "../../app/requests";
import type { AppState, DeliveryAction, SecretReview } from "../../app/state";
import type { ContextBundle, ContextBundleFormat, PromptHistorySecretAction } from "../../backend/types";
import { describeBundleError, describeError } from "../../lib/errorText";
import {
  buildSecretScanSummary,
  planExcludeAffectedFiles,
  scanFailedToastMessage,
  scannerWarningToastMessage,
} from "../../lib/secretReview";

export type GateOutcome = "delivered" | "declined" | "failed" | "stopped" | "review";

export interface SecretGateRequest {
  frame: AppState;
  action: DeliveryAction;
  bundle: ContextBundle;
  format: ContextBundleFormat;
  paths: string[];
  key: string;
}

export interface DeliveryOps {
  openPreflight(action: DeliveryAction): void;
  closePreflight(): void;
  // Closes the preflight and runs its action's flow.
  continuePreflight(): Promise<void>;
  runSecretGate(request: SecretGateRequest): Promise<GateOutcome>;
  setAdvancedConfirmed(confirmed: boolean): void;
  redactAndContinue(): Promise<void>;
  excludeAffectedFiles(): Promise<void>;
  continueAnyway(): Promise<void>;
  cancelSecretReview(): void;
}

export function createDeliveryOps(ctx: AreaContext<"secrets">): DeliveryOps {
  const { client } = ctx;
  // True while a review outcome regenerates or delivers: a second press of any outcome waits.
  let outcomeRunning = false;

  const openReview = () => ctx.state().secrets.secretReview;
  // The review the outcome started with is still the open one (not cancelled meanwhile).
  const stillOpen = (review: SecretReview) => openReview()?.bundle === review.bundle;
  // An open review belongs to the repository its bundle was read from: opening another one (or
  // clearing it) closes the review, ends the delivery it held and says that nothing left.
  let reviewTicket: Ticket<"secrets"> | null = null;
  const closeReview = () => {
    reviewTicket?.end();
    reviewTicket = null;
    ctx.patch("secrets", { secretReview: null });
  };
  const openReviewFor = (review: SecretReview) => {
    reviewTicket?.end();
    const ticket = ctx.begin("secretReview", { binding: "repository" });
    reviewTicket = ticket;
    ticket.onDropped(() => {
      if (reviewTicket !== ticket) return;
      reviewTicket = null;
      ctx.patch("secrets", { secretReview: null });
      if (!outcomeRunning) ctx.ops.endDelivery();
      ctx.ops.showToast(
        "warning",
        review.action === "copy" ? "Copy stopped" : "Export stopped",
        review.action === "copy"
          ? "The repository changed while the secret review was open. Nothing was copied."
          : "The repository changed while the secret review was open. No file was written.",
      );
    });
    ctx.patch("secrets", { secretReview: review });
  };
  const bundleError = (message: string) => ctx.ops.showBundleError(message);

  const summaryOf = (review: SecretReview, action: PromptHistorySecretAction) => buildSecretScanSummary(review.findings, action);

  // Runs one outcome of the open review; the delivery that the review held ends when the review
  // has closed and the outcome has settled.
  const runOutcome = async (work: (review: SecretReview) => Promise<void>) => {
    const review = openReview();
    if (!review || outcomeRunning) return;
    outcomeRunning = true;
    try {
      await work(review);
    } finally {
      outcomeRunning = false;
      if (openReview() === null) ctx.ops.endDelivery();
    }
  };

  return {
    openPreflight(action) {
      const state = ctx.state();
      if (state.bundle.deliveryInProgress || state.secrets.secretReview || state.secrets.preflightAction) return;
      if (!ctx.ops.checkBundleRequest()) return;
      ctx.patch("secrets", { preflightAction: action });
    },
    closePreflight: () => ctx.patch("secrets", { preflightAction: null }),
    async continuePreflight() {
      const action = ctx.state().secrets.preflightAction;
      if (action === null) return;
      ctx.patch("secrets", { preflightAction: null });
      await (action === "copy" ? ctx.ops.runCopyFlow() : ctx.ops.runExportFlow());
    },

    async runSecretGate({ frame, action, bundle, format, paths, key }) {
      const inputs = ctx.ops.bundleRequestInputs(frame, paths);
      if (!inputs) return "stopped";
      // The scan reads the open repository: another one opened meanwhile stops the delivery (the
      // flow that started it says so); a refresh of the same root does not.
      const result = await ctx.request("secretScan", { binding: "repository" }, async (ticket) => {
        try {
          const answer = await client.scanContextBundleForSecrets(
            inputs.root,
            paths,
            inputs.userInstructions,
            inputs.diffOptions,
            inputs.secretScannerStrictness,
          );
          return ticket.wanted() ? answer : null;
        } catch (error) {
          if (!ticket.wanted()) return null;
          const text = describeError(error);
          bundleError(`Unable to run local secret scan: ${text}`);
          ctx.ops.showToast("error", "Scanner failed", scanFailedToastMessage(action), text);
          return "failed" as const;
        }
      });
      if (result === null) return "stopped";
      if (result === "failed") return "failed";
      if (!result.allowed) {
        ctx.ops.showToast("warning", "Scanner warning", scannerWarningToastMessage(result.findings.length, action));
        openReviewFor({ action, bundle, format, paths, bundleKey: key, findings: result.findings, advancedConfirmed: false });
        return "review";
      }
      return ctx.ops.deliverBundle({
        frame,
        action,
        bundle,
        summary: buildSecretScanSummary([], "allowed"),
        format,
        key,
      });
    },

    setAdvancedConfirmed(confirmed) {
      ctx.patch("secrets", (secrets) =>
        secrets.secretReview ? { secretReview: { ...secrets.secretReview, advancedConfirmed: confirmed } } : {},
      );
    },

    redactAndContinue: () =>
      runOutcome(async (review) => {
        const frame = ctx.state();
        try {
          const redacted = await ctx.ops.generateBundle({
            frame,
            format: review.format,
            paths: review.paths,
            secretMode: "redact",
            key: review.bundleKey,
            loadingMessage: "Redacting detected secrets and regenerating bundle locally.",
            show: false,
          });
          if (!redacted || !stillOpen(review)) return;
          closeReview();
          const outcome = await ctx.ops.deliverBundle({
            frame,
            action: review.action,
            bundle: redacted,
            summary: summaryOf(review, "redacted"),
            format: review.format,
            key: review.bundleKey,
          });
          if (outcome === "delivered") {
            ctx.ops.showToast("success", "Secrets redacted", "Detected secrets or sensitive files were redacted before continuing.");
          }
        } catch (error) {
          bundleError(`Unable to redact bundle: ${describeBundleError(error)}`);
        }
      }),

    excludeAffectedFiles: () =>
      runOutcome(async (review) => {
        const frame = ctx.state();
        try {
          const model = ctx.ops.assemblyModel(frame);
          const plan = planExcludeAffectedFiles(review.findings, review.paths, model.selectedByPath, frame.gitDiff.appMode);
          if (plan.kind === "refused") {
            bundleError(plan.message);
            return;
          }
          if (plan.kind === "nothingLeft") {
            bundleError(plan.message);
            closeReview();
            return;
          }
          const key = model.keyFor(review.format, plan.paths);
          const bundle = await ctx.ops.generateBundle({
            frame,
            format: review.format,
            paths: plan.paths,
            secretMode: "none",
            key,
            loadingMessage: "Regenerating bundle without files affected by secret findings.",
            show: false,
          });
          if (!bundle || !stillOpen(review)) return;
          closeReview();
          const outcome = await ctx.ops.deliverBundle({
            frame,
            action: review.action,
            bundle,
            summary: summaryOf(review, "excludedAffectedFiles"),
            format: review.format,
            key,
          });
          if (outcome === "delivered") {
            ctx.ops.showToast("success", "Affected files excluded", "Files with secret findings were removed from this bundle.");
          }
        } catch (error) {
          bundleError(`Unable to exclude affected files: ${describeBundleError(error)}`);
        }
      }),

    continueAnyway: () =>
      runOutcome(async (review) => {
        if (!review.advancedConfirmed) return;
        const frame = ctx.state();
        closeReview();
        const outcome = await ctx.ops.deliverBundle({
          frame,
          action: review.action,
          bundle: review.bundle,
          summary: summaryOf(review, "continuedAnyway"),
          format: review.format,
          key: review.bundleKey,
        });
        if (outcome === "delivered") {
          ctx.ops.showToast("warning", "Scanner overridden", "Bundle continued with sensitive findings after explicit confirmation.");
        }
      }),

    cancelSecretReview() {
      if (!openReview()) return;
      closeReview();
      // An outcome still on its way ends the delivery itself when it settles.
      if (!outcomeRunning) ctx.ops.endDelivery();
    },
  };
}
