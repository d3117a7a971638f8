// The statistics tab: words today, total words and speed, and the words per day of the last two weeks;
// reloaded on every history change.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, events, type HistoryStatsSnapshot } from "../bindings";
import { subscribeWhileMounted } from "../bridge/subscription";
import { currentLanguage } from "../i18n";
import { Tooltip } from "../components/ui/Tooltip";
import { CHART_HEIGHT, chartBars, dayLabel } from "./stats/chart";

const DAYS = 14;

export function StatsView() {
  const { t } = useTranslation();
  const [stats, setStats] = useState<HistoryStatsSnapshot | null>(null);
  const [loading, setLoading] = useState(true);
  useEffect(() => {
    let alive = true;
    const load = async () => {
      setLoading(true);
      try {
        const res = await commands.getHistoryStats(DAYS);
        if (alive && res.status === "ok") setStats(res.data);
      } catch (e) {
        console.error("Failed to load history stats:", e);
      } finally {
        if (alive) setLoading(false);
      }
    };
    void load();
    const release = subscribeWhileMounted(() => events.historyUpdatePayload.listen(() => void load()), "Failed to subscribe to history events:");
    return () => {
      alive = false;
      release();
    };
  }, []);

  if (loading) return <div className="view" data-view="stats"><p className="muted">{t("settings.history.loading")}</p></div>;
  if (!stats || stats.total_dictations === 0)
    return <div className="view" data-view="stats"><p className="muted" data-testid="stats-empty">{t("settings.history.empty")}</p></div>;
  return (
    <div className="view" data-view="stats">
      <section className="stats-card">
        <div className="stats-figures">
          <div className="stats-figure stats-figure-main">
            <span className="stats-value" data-testid="stats-today">{stats.words_today}</span>
            <span className="muted">{t(stats.words_today === 0 ? "historyOverview.wordsTodayEmpty" : "historyOverview.wordsToday")}</span>
          </div>
          <div className="stats-figure">
            <span className="stats-value">{stats.total_words}</span>
            <span className="muted">{t("historyOverview.totalDictations", { count: stats.total_dictations })}</span>
          </div>
          <div className="stats-figure">
            <span className="stats-value" data-testid="stats-speed">
              {stats.dictation_speed_wpm > 0 ? t("historyOverview.speedValue", { count: stats.dictation_speed_wpm }) : "—"}
            </span>
            <span className="muted">{t("historyOverview.speedHint")}</span>
          </div>
        </div>
        <hr className="stats-divider" />
        <DailyChart stats={stats} />
      </section>
    </div>
  );
}

function DailyChart({ stats }: { stats: HistoryStatsSnapshot }) {
  const { t } = useTranslation();
  const title = t("historyOverview.dailyChartTitle");
  const days = stats.daily ?? [];
  if (!days.some((d) => d.words > 0))
    return (
      <div>
        <h2 className="view-title">{title}</h2>
        <p className="muted">{t("historyOverview.dailyChartEmpty")}</p>
      </div>
    );
  const lang = currentLanguage();
  const bars = chartBars(days);
  return (
    <div>
      <h2 className="view-title">{title}</h2>
      <svg className="stats-chart" viewBox={`0 0 ${24 * days.length} ${CHART_HEIGHT}`} width="100%" role="img" aria-label={title}>
        {bars.map((b, i) => (
          <g key={days[i].date}>
            <Tooltip content={t("historyOverview.dailyChartTooltip", { date: dayLabel(days[i].date, lang), words: days[i].words, count: days[i].dictations })}>
              <rect x={b.x} y={b.y} width={18} height={b.height} rx={4} fill="var(--accent)" opacity={b.opacity} />
            </Tooltip>
            {b.labelled && (
              <text x={b.x + 9} y={138} fontSize={9} textAnchor="middle" fill="var(--muted)">
                {dayLabel(days[i].date, lang)}
              </text>
            )}
          </g>
        ))}
      </svg>
    </div>
  );
}
