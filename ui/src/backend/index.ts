export { invoke, BRIDGE_MISSING_MESSAGE } from "./bridge";
export type { InvokeArgs, LanternfoldBridge } from "./bridge";
export { asCommandError, describeError, UNEXPECTED_ERROR_TEXT } from "./errors";
export type { CommandError } from "./errors";
export * from "./commands";
