import { useEffect, useState } from "react";

import { describeError, pingBackend } from "./backend";

export type BackendStatus =
  | { status: "checking"; message: string }
  | { status: "online"; message: string }
  | { status: "offline"; message: string };

export const INITIAL_BACKEND_STATUS: BackendStatus = { status: "checking", message: "Checking backend…" };

export function useBackendStatus(): BackendStatus {
  const [backend, setBackend] = useState<BackendStatus>(INITIAL_BACKEND_STATUS);
  useEffect(() => {
    let active = true;
    pingBackend().then(
      (message) => active && setBackend({ status: "online", message }),
      (error: unknown) => active && setBackend({ status: "offline", message: describeError(error) }),
    );
    return () => {
      active = false;
    };
  }, []);
  return backend;
}

export function BackendBadge({ backend }: { backend: BackendStatus }) {
  return (
    <p className="backend-badge" data-status={backend.status} data-testid="backend-status">
      {backend.message}
    </p>
  );
}

export default function App() {
  const backend = useBackendStatus();
  return (
    <main className="app-shell">
      <h1 className="app-shell__title">Lanternfold</h1>
      <BackendBadge backend={backend} />
    </main>
  );
}
