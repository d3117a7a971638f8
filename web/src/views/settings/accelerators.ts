// The accelerator choices of the settings page: options from what the machine offers, the shown choice
// from the stored pair (accelerator, device), and the pair a choice writes.
import type { AvailableAccelerators, GpuDeviceOption } from "../../bindings";
import type { DropdownOption } from "../../components/settings/Dropdown";

export function memoryText(mb: number): string {
  return mb >= 1024 ? `${(mb / 1024).toFixed(1)} GB` : `${mb} MB`;
}

const gpuOptions = (devices: GpuDeviceOption[]): DropdownOption[] =>
  devices.map((d) => ({ value: `gpu:${d.id}`, label: `${d.name} (${memoryText(d.total_vram_mb)})` }));

export type Pair = [accelerator: string, device: number];

export function whisperOptions(av: AvailableAccelerators, autoLabel: string): DropdownOption[] {
  return [{ value: "auto", label: autoLabel }, ...gpuOptions(av.gpu_devices), { value: "cpu", label: "CPU" }];
}

export function whisperChoice(accelerator: string | undefined, device: number | undefined): string {
  if (accelerator === "cpu") return "cpu";
  if (accelerator === "gpu" && (device ?? -1) >= 0) return `gpu:${device}`;
  return "auto";
}

export function whisperPair(choice: string): Pair {
  if (choice === "cpu") return ["cpu", -1];
  if (choice.startsWith("gpu:")) return ["gpu", Number(choice.slice(4))];
  return ["auto", -1];
}

const ORT_LABELS: Record<string, string> = { auto: "Auto", cpu: "CPU", cuda: "CUDA", directml: "DirectML", rocm: "ROCm" };

// With GigaAM devices listed the choice is a device pair; without, it is one of the offered names.
export function ortOptions(av: AvailableAccelerators, autoHighPerfLabel: string): DropdownOption[] {
  if (av.ort_gpu_devices.length > 0)
    return [{ value: "auto", label: autoHighPerfLabel }, ...gpuOptions(av.ort_gpu_devices), { value: "cpu", label: "CPU" }];
  const names = av.ort.includes("auto") ? av.ort : ["auto", ...av.ort];
  return names.map((n) => ({ value: n, label: ORT_LABELS[n] ?? n }));
}

export function ortChoice(av: AvailableAccelerators, accelerator: string | undefined, device: number | undefined): string {
  const stored = accelerator ?? "auto";
  if (av.ort_gpu_devices.length === 0) return stored;
  if (stored === "directml") return (device ?? -1) >= 0 ? `gpu:${device}` : "auto";
  return "cpu";
}

// The pair a GigaAM choice writes when devices are listed; without devices only the accelerator is written.
export function ortPair(choice: string): Pair {
  if (choice === "cpu") return ["cpu", -1];
  if (choice.startsWith("gpu:")) return ["directml", Number(choice.slice(4))];
  if (choice === "cuda" || choice === "rocm") return [choice, -1];
  return ["directml", -1];
}
