// A state's coloured dot; while recording a halo pulses around it (unless reduced motion is asked for).
export type DotState = "idle" | "recording" | "busy";

export function StatusDot({ state, className = "" }: { state: DotState; className?: string }) {
  return (
    <span className={`status-dot status-dot-${state} ${className}`.trim()} data-state={state} aria-hidden>
      {state === "recording" && <span className="status-dot-halo" />}
    </span>
  );
}
