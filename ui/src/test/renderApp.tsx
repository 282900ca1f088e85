// Renders the whole page over a fake backend.
import { render } from "@testing-library/react";

import { App, createAppContext } from "../app/App";
import { createFakeBackend, type FakeAnswers, type FakeBackend } from "./fakeBackend";
import type { FlowContext } from "../app/flowContext";
import { startupAnswers } from "./fixtures";

export function renderApp(answers: FakeAnswers = {}, backend: FakeBackend = createFakeBackend({ answers: startupAnswers(answers) })) {
  const ctx: FlowContext = createAppContext(backend.client);
  const view = render(<App client={backend.client} context={ctx} />);
  return { backend, ctx, view };
}
