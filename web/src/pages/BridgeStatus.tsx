// Shows that the bridge works: the answer of one command call and the last event the page heard.
import { useEffect, useState } from "react";
import { listen, type ShellEvent } from "../bridge/core";

interface Props {
  call: () => Promise<unknown>;
  event: string;
}

export function BridgeStatus({ call, event }: Props) {
  const [answer, setAnswer] = useState<string>("…");
  const [lastEvent, setLastEvent] = useState<ShellEvent<unknown> | null>(null);

  useEffect(() => {
    call().then(
      (value) => setAnswer(JSON.stringify(value)),
      (err: unknown) => setAnswer(`error: ${typeof err === "string" ? err : String(err)}`),
    );
  }, [call]);

  useEffect(() => {
    let gone = false;
    let end: (() => Promise<void>) | null = null;
    listen<unknown>(event, (record) => {
      if (!gone) setLastEvent(record);
    }).then(
      (fn) => {
        if (gone) void fn();
        else end = fn;
      },
      (err: unknown) => console.warn(`Failed to subscribe to ${event}:`, err),
    );
    return () => {
      gone = true;
      if (end) void end();
    };
  }, [event]);

  return (
    <dl className="bridge">
      <dt>answer</dt>
      <dd id="bridge-answer">{answer}</dd>
      <dt>{event}</dt>
      <dd id="bridge-event">{lastEvent ? JSON.stringify(lastEvent) : "—"}</dd>
    </dl>
  );
}
