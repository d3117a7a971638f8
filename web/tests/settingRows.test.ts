import { describe, expect, it } from "vitest";
import { deviceOptions, selectedDevice } from "../src/components/settings/DevicePicker";
import { deviceList } from "../src/stores/settingsStore";

describe("device picker", () => {
  it.each([
    [null, "Default"],
    [undefined, "Default"],
    ["", "Default"],
    ["default", "Default"],
    ["Default", "Default"],
    ["USB Mic", "USB Mic"],
  ])("selects %s as %s", (stored, shown) => {
    expect(selectedDevice(stored)).toBe(shown);
  });

  it("offers the store's list with its default entry labelled in the interface language", () => {
    const list = deviceList([{ index: "3", name: "USB Mic", is_default: false }]);
    expect(deviceOptions(list, "По умолчанию")).toEqual([
      { value: "Default", label: "По умолчанию" },
      { value: "USB Mic", label: "USB Mic" },
    ]);
  });
});
