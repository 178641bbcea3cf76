// A stand-in for the window layer's injected object, installed before the
// page's scripts run. It answers commands from a script, records every call
// and subscription, and lets a test push events, settle deferred answers and
// watch what the page does.

/* Runs inside the page: must not close over anything. */
export function installFakeShell(config) {
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const answers = Object.assign({}, config.answers || {});
  const calls = [];
  const subscriptions = []; // { event, handler, active, confirmed }
  const deferredCalls = []; // { command, resolve, reject }
  const deferredListens = []; // { event, confirm, refuse }
  const violations = [];
  const log = [];
  let tick = 0;

  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push(`${e.violatedDirective} ${e.blockedURI} ${e.sample || ''}`);
  });

  const openAnswers = (config.openAnswers || []).slice();

  // An answer may also depend on one argument ({ byArg, cases, otherwise }), and a
  // scan may echo its path back as one accepted file ({ echoScan: true }).
  function next(command, args) {
    let answer = answers[command];
    if (Array.isArray(answer)) answer = answer.length > 1 ? answer.shift() : answer[0];
    if (answer && answer.byArg) {
      const key = args ? args[answer.byArg] : undefined;
      answer = Object.prototype.hasOwnProperty.call(answer.cases, key) ? answer.cases[key] : answer.otherwise;
    }
    if (answer && answer.echoScan) {
      answer = { value: { root_path: args.path, is_directory: false, accepted_paths: [args.path], rejected_paths: [],
        matched_cap_hit: false, walk_budget_hit: false, error: null, permission_denied: false } };
    }
    return answer;
  }

  function settleWith(entry, answer) {
    if (answer && 'reject' in answer) entry.reject(answer.reject);
    else if (answer && 'rejectError' in answer) entry.reject(new Error(answer.rejectError));
    else entry.resolve(clone(answer ? answer.value : null));
  }

  const fake = {
    calls,
    violations,
    log,
    commands: () => calls.map((c) => c.command),
    setAnswer(command, answer) { answers[command] = answer; },
    pending(command) { return deferredCalls.filter((d) => d.command === command).length; },
    settle(command, answer) {
      const index = deferredCalls.findIndex((d) => d.command === command);
      if (index < 0) throw new Error(`no deferred call of ${command}`);
      const [entry] = deferredCalls.splice(index, 1);
      settleWith(entry, answer);
    },
    activeListeners(event) { return subscriptions.filter((s) => s.event === event && s.active).length; },
    emit(event, payload) {
      log.push(`emit ${event}`);
      for (const s of subscriptions.slice()) if (s.event === event && s.active) s.handler(clone(payload));
    },
    confirmListen(event) {
      const index = deferredListens.findIndex((d) => d.event === event);
      if (index < 0) throw new Error(`no deferred listen of ${event}`);
      const [entry] = deferredListens.splice(index, 1);
      entry.confirm();
    },
    dialogs: [],
    opened: [],
    setOpenAnswers(list) { openAnswers.splice(0, openAnswers.length, ...list); },
  };
  window.__fake = fake;

  if (config.noShell) return;

  window.__QUARRENDEL_SHELL__ = {
    invoke(command, args) {
      calls.push({ command, args: clone(args ?? {}), at: (tick += 1) });
      log.push(`invoke ${command}`);
      const answer = next(command, args);
      if (answer === undefined) return Promise.reject(`Command ${command} not found`);
      if (answer.defer) {
        return new Promise((resolve, reject) => deferredCalls.push({ command, resolve, reject }));
      }
      return new Promise((resolve, reject) => settleWith({ resolve, reject }, answer));
    },
    listen(event, handler) {
      log.push(`listen ${event}`);
      const subscription = { event, handler, active: false };
      subscriptions.push(subscription);
      const unlisten = () => {
        if (subscription.active) log.push(`unlisten ${event}`);
        subscription.active = false;
      };
      const confirm = () => { subscription.active = true; return unlisten; };
      if ((config.refuseListen || []).includes(event)) {
        return Promise.reject(`event.listen not allowed for ${event}`);
      }
      if ((config.deferListen || []).includes(event)) {
        return new Promise((resolve, reject) => deferredListens.push({
          event, confirm: () => resolve(confirm()), refuse: reject,
        }));
      }
      return Promise.resolve().then(confirm);
    },
    dialog: {
      open: async (options) => {
        fake.dialogs.push({ kind: 'open', options: clone(options) });
        if (openAnswers.length > 0) return clone(openAnswers.shift());
        return config.openAnswer ?? null;
      },
      save: async (options) => { fake.dialogs.push({ kind: 'save', options: clone(options) }); return null; },
      ask: async (message, options) => { fake.dialogs.push({ kind: 'ask', message, options: clone(options) }); return true; },
      message: async (message, options) => { fake.dialogs.push({ kind: 'message', message, options: clone(options) }); },
    },
    opener: {
      // `noOpener`: like a desktop with no program for it, the shell refuses every path.
      openPath: async (path) => {
        if (config.noOpener) throw `Failed to find default application for ${path}`;
        fake.opened.push(path);
      },
      openUrl: async (url) => { fake.opened.push(url); },
    },
  };
}
