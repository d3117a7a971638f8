// The built-in guide: expandable sections (the quick start open on each visit) and the web site link.
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { BarChart3, ChevronDown, FileAudio, HelpCircle, History, Keyboard, Mic, PanelTop, Sparkles, type LucideIcon } from "lucide-react";
import { invoke } from "../bridge/core";
import { WEBSITE_URL } from "../constants";
import { platformName } from "../lib/platform";

type SectionId = "quickStart" | "modes" | "features" | "quality" | "faq";

function useSections(): Array<{ id: SectionId; icon: LucideIcon; content: ReactNode }> {
  const { t } = useTranslation();
  const faq = ["noTextInserted", ...(platformName() === "macos" ? ["permissions"] : []), "poorQuality", "hotkeyConflict", "backgroundRunning"];
  const features: Array<[string, LucideIcon]> = [
    ["files", FileAudio],
    ["history", History],
    ["stats", BarChart3],
    ["tray", PanelTop],
  ];
  return [
    {
      id: "quickStart",
      icon: Mic,
      content: (
        <ol className="plain-list help-steps">
          {[1, 2, 3, 4].map((n) => (
            <li key={n}>
              <span className="help-step-number">{n}</span>
              <span>
                <strong>{t(`help.quickStart.step${n}.title`)}</strong>
                <br />
                {t(`help.quickStart.step${n}.description`)}
              </span>
            </li>
          ))}
        </ol>
      ),
    },
    {
      id: "modes",
      icon: Keyboard,
      content: (
        <>
          <p>
            <strong>{t("help.modes.toggle.title")}</strong> — {t("help.modes.toggle.description")}
          </p>
          <hr className="help-rule" />
          <p>
            <strong>{t("help.modes.pushToTalk.title")}</strong> — {t("help.modes.pushToTalk.description")}
          </p>
          <p className="help-note">{t("help.modes.hint")}</p>
        </>
      ),
    },
    {
      id: "features",
      icon: Sparkles,
      content: (
        <ul className="plain-list">
          {features.map(([key, Icon]) => (
            <li key={key} className="help-feature">
              <Icon size={14} className="help-accent" aria-hidden />
              <span>
                <strong>{t(`help.features.${key}.title`)}</strong> — {t(`help.features.${key}.description`)}
              </span>
            </li>
          ))}
        </ul>
      ),
    },
    {
      id: "quality",
      icon: Mic,
      content: (
        <ul className="help-bullets">
          {["tip1", "tip2", "tip3", "tip4"].map((k) => (
            <li key={k}>{t(`help.quality.${k}`)}</li>
          ))}
        </ul>
      ),
    },
    {
      id: "faq",
      icon: HelpCircle,
      content: (
        <dl className="help-faq">
          {faq.map((k) => (
            <div key={k} data-faq={k}>
              <dt>{t(`help.faq.${k}.question`)}</dt>
              <dd>{t(`help.faq.${k}.answer`)}</dd>
            </div>
          ))}
        </dl>
      ),
    },
  ];
}

export function HelpView() {
  const { t } = useTranslation();
  const [open, setOpen] = useState<Set<SectionId>>(() => new Set(["quickStart"]));
  const toggle = (id: SectionId) =>
    setOpen((cur) => {
      const next = new Set(cur);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  return (
    <div className="view" data-view="help">
      <div className="help-sections">
        {useSections().map(({ id, icon: Icon, content }) => (
          <section key={id} className={`help-section${open.has(id) ? " help-open" : ""}`} data-section={id}>
            <button type="button" className="help-header" aria-expanded={open.has(id)} onClick={() => toggle(id)}>
              <span className="help-icon">
                <Icon size={16} aria-hidden />
              </span>
              <span className="help-heading">
                <strong>{t(`help.sections.${id}.title`)}</strong>
                <span className="muted">{t(`help.sections.${id}.summary`)}</span>
              </span>
              <ChevronDown className="advanced-chevron" size={16} aria-hidden />
            </button>
            {open.has(id) && <div className="help-content">{content}</div>}
          </section>
        ))}
      </div>
      <div className="help-footer">
        <button
          type="button"
          className="btn btn-ghost btn-sm"
          data-testid="help-website"
          onClick={() => void invoke("shellkit:opener.open_url", { url: WEBSITE_URL }).catch((e) => console.error("Failed to open website:", e))}
        >
          {t("help.websiteLink")}
        </button>
      </div>
    </div>
  );
}
