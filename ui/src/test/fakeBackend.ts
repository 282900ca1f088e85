// A stand-in backend for component and flow tests: the real client over a fake invoke.
//
//   const backend = createFakeBackend({ answers: { load_workspaces: [], scan_repository: scanResult } });
//   renderApp({}, backend); // the whole page over it (ui/src/test/renderApp.tsx)
//   backend.answer("get_git_metadata", (args) => metadataFor(args.path)); // a value or a function of the args
//   backend.fail("refresh_repository", { code: "pathMissing", message: "gone" }); // rejects with exactly that
//   expect(backend.argsOf("scan_repository")).toEqual([{ path: "/repo", customExcludePatterns: [] }]);
//
// Deferred commands do not answer by themselves: each call waits until the test settles it, in
// any order, which is how races between answers are written:
//
//   backend.defer("read_file_preview");
//   ... two previews requested ...
//   const [first, second] = backend.pending("read_file_preview");
//   second.resolve(previewB); first.resolve(previewA);
//
// A call with neither an answer nor deferral rejects with an Error naming the command, so a test
// that forgot one fails loudly instead of showing the generic error text.
import { createBackendClient, type BackendClient, type CommandArgs, type CommandName, type CommandResult } from "../backend/client";

export type FakeAnswer<C extends CommandName> =
  | CommandResult<C>
  | ((args: CommandArgs<C>) => CommandResult<C> | Promise<CommandResult<C>>);

export type FakeAnswers = { [C in CommandName]?: FakeAnswer<C> };

export interface FakeCall<C extends CommandName = CommandName> {
  command: C;
  // The very object the client sent.
  args: CommandArgs<C>;
}

export interface PendingCall<C extends CommandName = CommandName> extends FakeCall<C> {
  resolve(value: CommandResult<C>): void;
  reject(error: unknown): void;
}

export interface FakeBackend {
  client: BackendClient;
  // Every call in the order it was made.
  calls: FakeCall[];
  argsOf<C extends CommandName>(command: C): CommandArgs<C>[];
  answer<C extends CommandName>(command: C, answer: FakeAnswer<C>): void;
  // Every later call of the command rejects with this value (a CommandError, a refusal text...).
  fail(command: CommandName, error: unknown): void;
  // The commands' later calls wait for the test; with no command named, every command does.
  defer(...commands: CommandName[]): void;
  // Unsettled deferred calls (of one command, or all), oldest first.
  pending<C extends CommandName>(command?: C): PendingCall<C>[];
}

export function createFakeBackend(options: { answers?: FakeAnswers; deferred?: boolean } = {}): FakeBackend {
  const answers = new Map<CommandName, (args: never) => unknown>();
  const deferred = new Set<CommandName>();
  let deferAll = options.deferred ?? false;
  const calls: FakeCall[] = [];
  const waiting: PendingCall[] = [];

  const answer = <C extends CommandName>(command: C, value: FakeAnswer<C>) => {
    answers.set(command, typeof value === "function" ? (value as (args: never) => unknown) : () => value);
  };
  for (const [command, value] of Object.entries(options.answers ?? {})) {
    answer(command as CommandName, value as FakeAnswer<CommandName>);
  }

  const invoke = (command: string, args: Record<string, unknown>): Promise<unknown> => {
    const name = command as CommandName;
    const call = { command: name, args } as FakeCall;
    calls.push(call);
    if (deferAll || deferred.has(name)) {
      return new Promise((resolve, reject) => {
        const entry: PendingCall = {
          ...call,
          resolve: (value) => settle(() => resolve(value)),
          reject: (error) => settle(() => reject(error)),
        };
        const settle = (finish: () => void) => {
          const index = waiting.indexOf(entry);
          if (index < 0) throw new Error(`The ${command} call was already settled.`);
          waiting.splice(index, 1);
          finish();
        };
        waiting.push(entry);
      });
    }
    const handler = answers.get(name);
    if (!handler) return Promise.reject(new Error(`The fake backend has no answer for ${command}.`));
    // A handler that throws rejects the call with what it threw, like a failing command.
    return new Promise((resolve) => resolve(handler(args as never)));
  };

  return {
    client: createBackendClient(invoke),
    calls,
    argsOf: <C extends CommandName>(command: C) =>
      calls.filter((call) => call.command === command).map((call) => call.args as CommandArgs<C>),
    answer,
    fail: (command, error) =>
      answers.set(command, () => {
        throw error;
      }),
    defer: (...commands) => {
      if (commands.length === 0) deferAll = true;
      for (const command of commands) deferred.add(command);
    },
    pending: <C extends CommandName>(command?: C) =>
      waiting.filter((call) => command === undefined || call.command === command) as unknown as PendingCall<C>[],
  };
}
