// A section card: an optional header (title, description, action) above rows separated by dividers.
import type { ReactNode } from "react";

interface Props {
  title?: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  children: ReactNode;
}

export function SettingsGroup({ title, description, action, children }: Props) {
  return (
    <section className="settings-group">
      {(title || description || action) && (
        <header className="settings-group-header">
          <div>
            {title && <h3 className="settings-group-title">{title}</h3>}
            {description && <p className="settings-group-description">{description}</p>}
          </div>
          {action && <div className="settings-group-action">{action}</div>}
        </header>
      )}
      <div className="settings-group-rows">{children}</div>
    </section>
  );
}
