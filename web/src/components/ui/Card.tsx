import type { HTMLAttributes } from "react";

interface Props extends HTMLAttributes<HTMLDivElement> {
  surface?: "default" | "ready" | "busy" | "recording";
  padding?: "none" | "sm" | "md" | "lg";
}

export function Card({ surface = "default", padding = "md", className = "", ...rest }: Props) {
  return <div className={`card card-${surface} card-pad-${padding} ${className}`.trim()} {...rest} />;
}
