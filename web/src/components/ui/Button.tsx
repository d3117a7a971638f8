import type { ButtonHTMLAttributes } from "react";

export type ButtonVariant = "primary" | "primary-soft" | "secondary" | "danger" | "danger-ghost" | "ghost" | "gradient";
export type ButtonSize = "sm" | "md" | "lg";

interface Props extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

export function Button({ variant = "primary", size = "md", className = "", type = "button", ...rest }: Props) {
  return <button type={type} className={`btn btn-${variant} btn-${size} ${className}`.trim()} {...rest} />;
}
