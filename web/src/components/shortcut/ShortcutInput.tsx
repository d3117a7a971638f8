// One shortcut binding with the way to record a new combination for it or restore its default. The keys
// are recorded by the backend's keyboard hook when the native implementation is chosen, else by the page.
import { useRef, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import type { ShortcutBinding } from "../../bindings";
import { formatShortcut } from "../../lib/shortcut";
import { useSettings } from "../../stores/useSettings";
import { ResetButton } from "../settings/ResetButton";
import { SettingContainer, type SettingRowProps } from "../settings/SettingContainer";
import type { Capture } from "./bindingWrites";
import { usePageCapture } from "./usePageCapture";
import { useNativeCapture } from "./useNativeCapture";

export type ShortcutVariant = "default" | "hero" | "inline" | "heroCentered" | "toolbar";

interface Props extends Pick<SettingRowProps, "descriptionMode" | "grouped" | "layout"> {
  bindingId: string;
  variant?: ShortcutVariant;
  disabled?: boolean;
}

const KEYCAP_SIZE: Record<ShortcutVariant, string> = { default: "md", hero: "md", inline: "sm", heroCentered: "lg", toolbar: "xs" };

export function ShortcutInput(props: Props) {
  const { settings } = useSettings();
  const implementation = settings?.keyboard_implementation;
  const native = !!implementation && implementation !== "shellkit";
  // Each mode is its own component so a change of implementation never mixes their states.
  return native ? <NativeShortcutInput {...props} /> : <PageShortcutInput {...props} />;
}

function PageShortcutInput(props: Props) {
  const box = useRef<HTMLDivElement>(null);
  const capture = usePageCapture(props.bindingId, box);
  return <ShortcutView {...props} box={box} capture={capture} native={false} />;
}

function NativeShortcutInput(props: Props) {
  const box = useRef<HTMLDivElement>(null);
  const capture = useNativeCapture(props.bindingId, box, !!props.disabled);
  return <ShortcutView {...props} box={box} capture={capture} native />;
}

function ShortcutView({ bindingId, variant = "default", disabled = false, descriptionMode, grouped, layout, box, capture, native }: Props & { box: RefObject<HTMLDivElement>; capture: Capture; native: boolean }) {
  const { t, i18n } = useTranslation();
  const { settings, isLoading, isUpdating, resetBinding } = useSettings();
  const bindings = settings?.bindings ?? {};
  const binding: ShortcutBinding | undefined = bindings[bindingId];
  const row = { descriptionMode, grouped, layout: native ? "horizontal" : layout } as const;
  const title = t("settings.general.shortcut.title");

  if (isLoading || !settings || Object.keys(bindings).length === 0 || !binding) {
    const text = isLoading || !settings ? t("settings.general.shortcut.loading") : t("settings.general.shortcut.none");
    const description = isLoading || !settings || Object.keys(bindings).length === 0 ? t("settings.general.shortcut.description") : t("settings.general.shortcut.notFound");
    if (variant !== "default" && variant !== "hero") return <span className={`keycap keycap-${KEYCAP_SIZE[variant]} shortcut-keycap`} data-binding={bindingId}>{text}</span>;
    return (
      <SettingContainer title={title} description={description} {...row}>
        <span className="muted" data-binding={bindingId}>{text}</span>
      </SettingContainer>
    );
  }

  const key = `settings.general.shortcut.bindings.${bindingId}`;
  const name = i18n.exists(`${key}.name`) ? t(`${key}.name`) : binding.name;
  const description = i18n.exists(`${key}.description`) ? t(`${key}.description`) : binding.description;
  const label = capture.capturing
    ? capture.captured
      ? formatShortcut(capture.captured)
      : t("settings.general.shortcut.pressKeys")
    : formatShortcut(binding.current_binding) || t("settings.general.shortcut.none");
  const busy = isUpdating("binding_" + bindingId);
  const reset = <ResetButton onClick={() => void resetBinding(bindingId)} disabled={busy || disabled} />;
  const size = KEYCAP_SIZE[variant];
  const keycapClass = `keycap keycap-${size} shortcut-keycap${variant === "toolbar" ? " keycap-chip" : ""}${capture.capturing ? " keycap-active" : ""}`;
  // While the backend records, the keycap is a plain box: the keys go to the backend, not to a button.
  const keycap =
    native && capture.capturing ? (
      <span className={keycapClass} aria-live="polite">{label}</span>
    ) : (
      <button type="button" className={keycapClass} disabled={disabled} aria-label={`${name}: ${label}`} onClick={capture.start}>
        {label}
      </button>
    );
  const control = (
    <div ref={box} className={`shortcut-box${capture.capturing ? " shortcut-box-capturing" : ""}`} data-binding={bindingId} data-capturing={capture.capturing}>
      {keycap}
    </div>
  );

  if (variant === "default")
    return (
      <SettingContainer title={name} description={description} disabled={disabled} {...row}>
        <span className="shortcut-row-control">
          {control}
          {reset}
        </span>
      </SettingContainer>
    );
  if (variant === "hero")
    return (
      <div className="card card-pad-md shortcut-hero">
        <div>
          <div className="setting-row-title">{name}</div>
          <p className="setting-row-description">{description}</p>
        </div>
        <span className="shortcut-row-control">
          {control}
          {reset}
        </span>
      </div>
    );
  return (
    <span className="shortcut-row-control">
      {control}
      {variant !== "toolbar" && reset}
    </span>
  );
}
