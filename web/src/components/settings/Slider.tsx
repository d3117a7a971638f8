// A range input whose track fills in the voice colour up to the value; each movement writes at once.
import type { CSSProperties } from "react";
import { useSettings } from "../../stores/useSettings";
import type { SettingKey } from "../../stores/settingsStore";
import { SettingContainer, type SettingRowProps } from "./SettingContainer";

type Props = Omit<SettingRowProps, "children" | "title"> & {
  settingKey: SettingKey;
  title: string;
  min: number;
  max: number;
  step?: number;
  format?: (value: number) => string;
};

export function SliderRow({ settingKey, title, min, max, step = 0.01, format = (v) => v.toFixed(2), ...row }: Props) {
  const { settings, updateSetting, writeErrors } = useSettings();
  const value = Number(settings?.[settingKey] ?? min);
  const filled = max > min ? ((value - min) / (max - min)) * 100 : 0;
  // The fill is a custom property set through the style object, which the page's policy allows.
  const style = { "--slider-fill": `${filled}%` } as CSSProperties;
  return (
    <SettingContainer title={title} error={writeErrors[settingKey]} {...row}>
      <div className="slider">
        <input
          type="range"
          min={min}
          max={max}
          step={step}
          value={value}
          aria-label={title}
          disabled={!settings}
          style={style}
          onChange={(e) => void updateSetting(settingKey, Number(e.target.value) as never)}
        />
        <span className="slider-value">{format(value)}</span>
      </div>
    </SettingContainer>
  );
}
