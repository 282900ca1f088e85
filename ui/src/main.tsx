import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./app/App";
import { bridgeInvoke } from "./backend/bridge";
import { createBackendClient } from "./backend/client";
import "./styles.css";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App client={createBackendClient(bridgeInvoke)} />
    </StrictMode>,
  );
}
