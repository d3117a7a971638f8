import type { ReactNode } from "react";

export function Badge({ variant = "primary", children }: { variant?: "primary" | "success" | "secondary"; children: ReactNode }) {
  return <span className={`badge badge-${variant}`}>{children}</span>;
}
