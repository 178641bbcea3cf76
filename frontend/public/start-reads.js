// Asks the window for what the dashboard shows first while the page's own
// script is still loading; the page takes each answer the first time it asks
// (src/api/backend.ts). Plain script, so it runs as soon as it is parsed.
(() => {
  const shell = window.__QUARRENDEL_SHELL__;
  if (!shell) return;
  const reads = {};
  for (const command of ['get_activity_summary', 'get_preferences', 'get_app_info']) {
    const answer = shell.invoke(command, {});
    // A failure reaches the page when it takes the answer.
    answer.catch(() => {});
    reads[command] = answer;
  }
  window.__QUARRENDEL_START_READS__ = reads;
})();
