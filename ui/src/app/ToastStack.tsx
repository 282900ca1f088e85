// Notifications, newest first, above every dialog.
import { useAppState, useOps } from "./AppContext";

export function ToastStack() {
  const ops = useOps();
  const toasts = useAppState((state) => state.shell.toasts);
  if (toasts.length === 0) return null;
  return (
    <section className="toast-stack" aria-live="polite" aria-label="App notifications">
      {toasts.map((toast) => (
        <article key={toast.id} className="toast" data-type={toast.type}>
          <div className="toast-header">
            <strong>{toast.title}</strong>
            <button type="button" aria-label={`Dismiss ${toast.title}`} onClick={() => ops.dismissToast(toast.id)}>
              x
            </button>
          </div>
          <p>{toast.message}</p>
          {toast.details !== undefined && (
            <details>
              <summary>Technical details</summary>
              <pre>{toast.details}</pre>
            </details>
          )}
        </article>
      ))}
    </section>
  );
}
