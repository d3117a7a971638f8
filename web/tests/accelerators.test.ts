import { describe, expect, it } from "vitest";
import type { AvailableAccelerators } from "../src/bindings";
import { memoryText, ortChoice, ortOptions, ortPair, whisperChoice, whisperOptions, whisperPair } from "../src/views/settings/accelerators";

const gpu = (id: number, name: string, mb: number) => ({ id, name, total_vram_mb: mb });
const av = (over: Partial<AvailableAccelerators> = {}): AvailableAccelerators => ({ whisper: ["auto", "cpu", "gpu"], ort: ["cpu"], gpu_devices: [], ort_gpu_devices: [], ...over });

describe("accelerator choices", () => {
  it("labels devices with their memory", () => {
    expect([memoryText(8192), memoryText(512), memoryText(1024)]).toEqual(["8.0 GB", "512 MB", "1.0 GB"]);
    expect(whisperOptions(av({ gpu_devices: [gpu(0, "Radeon", 8192)] }), "Automatic")).toEqual([
      { value: "auto", label: "Automatic" },
      { value: "gpu:0", label: "Radeon (8.0 GB)" },
      { value: "cpu", label: "CPU" },
    ]);
  });

  it.each([
    ["cpu", -1, "cpu"],
    ["gpu", 1, "gpu:1"],
    ["gpu", -1, "auto"],
    ["auto", 2, "auto"],
  ])("whisper %s/%i shows %s", (acc, dev, shown) => expect(whisperChoice(acc, dev)).toBe(shown));

  it("whisper choices write the accelerator and device pair", () => {
    expect([whisperPair("cpu"), whisperPair("gpu:2"), whisperPair("auto")]).toEqual([["cpu", -1], ["gpu", 2], ["auto", -1]]);
  });

  it("GigaAM with devices listed: a stored auto shows CPU, directml maps to the device", () => {
    const withDevices = av({ ort_gpu_devices: [gpu(0, "Card", 512)] });
    expect(ortChoice(withDevices, "auto", -1)).toBe("cpu");
    expect(ortChoice(withDevices, "directml", 0)).toBe("gpu:0");
    expect(ortChoice(withDevices, "directml", -1)).toBe("auto");
    expect([ortPair("gpu:0"), ortPair("auto"), ortPair("cuda"), ortPair("cpu")]).toEqual([["directml", 0], ["directml", -1], ["cuda", -1], ["cpu", -1]]);
  });

  it("GigaAM without devices offers the backend's names with auto first", () => {
    expect(ortOptions(av({ ort: ["cpu", "cuda", "npu"] }), "x")).toEqual([
      { value: "auto", label: "Auto" },
      { value: "cpu", label: "CPU" },
      { value: "cuda", label: "CUDA" },
      { value: "npu", label: "npu" },
    ]);
    expect(ortChoice(av(), "cuda", -1)).toBe("cuda");
  });
});
