import { render, screen } from "@testing-library/react";
import { useEffect, useState } from "react";
import { describe, expect, it, vi } from "vitest";

import { BackendProvider, useBackend } from "./context";
import { createFakeBackend } from "./fakeBackend";

function Ping() {
  const backend = useBackend();
  const [text, setText] = useState("waiting");
  useEffect(() => {
    void backend.pingBackend().then(setText);
  }, [backend]);
  return <p>{text}</p>;
}

describe("backend context", () => {
  it("gives components the provided client", async () => {
    const backend = createFakeBackend({ answers: { ping_backend: "Lanternfold backend online" } });
    render(
      <BackendProvider client={backend.client}>
        <Ping />
      </BackendProvider>,
    );
    expect(await screen.findByText("Lanternfold backend online")).toBeInTheDocument();
  });

  it("fails clearly without a provider", () => {
    // React reports the thrown render error on the console as well; keep the output clean.
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      expect(() => render(<Ping />)).toThrow("useBackend must be used inside a BackendProvider.");
    } finally {
      quiet.mockRestore();
    }
  });
});
