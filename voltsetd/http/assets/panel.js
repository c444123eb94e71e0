// SPDX-License-Identifier: GPL-3.0-or-later
// voltsetd's front panel. The state comes from the event stream /events
// (one event per change, from any client); every control sends one SCPI
// line with POST /scpi and shows the errors it queued beside itself. The
// plots are drawn from the states this page has seen, over the last 60 s.
"use strict";

(function () {
  const NAMES = "ABCDEFGH";
  const WINDOW_MS = 60000;
  const FULL_SCALE = 5;

  const cards = [];       // per channel: its elements
  const history = [];     // per channel: [{t, v}], v null while off
  let last = null;        // the last state received

  const volts = (code) => code * FULL_SCALE / 65535;
  const shown = (v) => v.toFixed(5) + " V";

  // One SCPI line; the answer's errors in plain words, or "" when none.
  async function send(line) {
    let answer;
    try {
      const response = await fetch("/scpi", {
        method: "POST",
        headers: { "Content-Type": "text/plain" },
        body: line,
      });
      if (!response.ok) {
        return (await response.text()).trim() || "HTTP " + response.status;
      }
      answer = await response.json();
    } catch (e) {
      return "No answer from the instrument";
    }
    return answer.errors.map(([code, text]) => text + " (" + code + ")").join("; ");
  }

  async function run(line, errorElement) {
    errorElement.textContent = "";
    const error = await send(line);
    errorElement.textContent = error;
    // A refused command changes nothing and sends no event: the controls
    // go back to what the instrument holds.
    if (error !== "" && last) {
      render(last);
    }
    return error === "";
  }

  function makeCards() {
    const template = document.getElementById("channel-template");
    const main = document.getElementById("channels");
    for (let i = 0; i < NAMES.length; i++) {
      const name = "Channel " + NAMES[i];
      const section = template.content.firstElementChild.cloneNode(true);
      const card = {
        section: section,
        reading: section.querySelector(".reading"),
        code: section.querySelector(".code"),
        pending: section.querySelector(".pending"),
        plot: section.querySelector(".plot"),
        form: section.querySelector(".level"),
        level: section.querySelector(".level-input"),
        output: section.querySelector(".output"),
        error: section.querySelector(".error"),
      };
      section.querySelector(".name").textContent = name;
      section.setAttribute("aria-label", name);
      card.reading.setAttribute("aria-label", name + " reading");
      card.level.setAttribute("aria-label", name + " level");
      card.output.setAttribute("aria-label", name + " output");
      card.plot.setAttribute("aria-label", name + ", the last 60 seconds");
      section.querySelector(".level-set").setAttribute("aria-label", "Set " + name + " level");
      card.error.id = "error-" + NAMES[i];
      card.level.setAttribute("aria-describedby", card.error.id);
      card.output.setAttribute("aria-describedby", card.error.id);

      card.form.addEventListener("submit", async (event) => {
        event.preventDefault();
        const text = card.level.value.trim();
        if (await run("SOUR" + (i + 1) + ":VOLT " + text, card.error)) {
          card.level.value = "";
        }
      });
      card.output.addEventListener("change", () => {
        run("OUTP" + (i + 1) + " " + (card.output.checked ? "ON" : "OFF"), card.error);
      });
      main.appendChild(section);
      cards.push(card);
      history.push([]);
    }
  }

  function render(state) {
    const idn = state.idn.split(",");
    document.getElementById("idn-model").textContent = (idn[0] || "") + " " + (idn[1] || "");
    document.getElementById("idn-driver").textContent = idn[2] || "";
    document.getElementById("idn-version").textContent = idn[3] || "";
    document.getElementById("lock").textContent = state.lock ? "held by " + state.lock : "free";
    state.channels.forEach((ch, i) => {
      const card = cards[i];
      card.section.classList.toggle("off", !ch.powered);
      card.reading.textContent = ch.powered ? shown(volts(ch.dac)) : "Off";
      card.code.textContent = "code " + ch.dac;
      card.output.checked = ch.powered;
      if (!ch.powered) {
        card.pending.textContent = "At output on: " + shown(volts(ch.input)) + " (code " + ch.input + ")";
      } else if (ch.input !== ch.dac) {
        card.pending.textContent = "Pending: " + shown(volts(ch.input)) + " (code " + ch.input + "), applied by Trigger";
      } else {
        card.pending.textContent = "";
      }
      card.level.placeholder = shown(volts(ch.powered ? ch.dac : ch.input));
    });
  }

  function remember(state, now) {
    state.channels.forEach((ch, i) => {
      const samples = history[i];
      const v = ch.powered ? volts(ch.dac) : null;
      if (samples.length === 0 || samples[samples.length - 1].v !== v) {
        samples.push({ t: now, v: v });
      }
      // The sample in force at the window's start is kept, the older go.
      while (samples.length > 1 && samples[1].t <= now - WINDOW_MS) {
        samples.shift();
      }
    });
  }

  // A step line over the last 60 s; spans where the output was off are a
  // grey band marked "off", never a line at 0 V.
  function draw(now) {
    cards.forEach((card, i) => {
      const canvas = card.plot;
      const ctx = canvas.getContext("2d");
      const w = canvas.width;
      const h = canvas.height;
      const top = 4;
      const bottom = h - 4;
      const x = (t) => w * (1 - (now - t) / WINDOW_MS);
      const y = (v) => bottom - (bottom - top) * v / FULL_SCALE;
      ctx.clearRect(0, 0, w, h);
      ctx.strokeStyle = "#dde3e8";
      ctx.lineWidth = 1;
      for (const v of [0, 2.5, 5]) {
        ctx.beginPath();
        ctx.moveTo(0, y(v) + 0.5);
        ctx.lineTo(w, y(v) + 0.5);
        ctx.stroke();
      }
      const samples = history[i];
      ctx.strokeStyle = "#0b6e4f";
      ctx.lineWidth = 2;
      let previousY = null;
      samples.forEach((s, k) => {
        const x0 = Math.max(0, x(s.t));
        const x1 = k + 1 < samples.length ? x(samples[k + 1].t) : w;
        if (x1 <= 0) {
          return;
        }
        if (s.v === null) {
          ctx.fillStyle = "rgba(138, 147, 156, 0.25)";
          ctx.fillRect(x0, top, x1 - x0, bottom - top);
          if (x1 - x0 > 24) {
            ctx.fillStyle = "#5f6b76";
            ctx.font = "11px sans-serif";
            ctx.fillText("off", x0 + 4, top + 12);
          }
          previousY = null;
          return;
        }
        ctx.beginPath();
        ctx.moveTo(x0, previousY === null ? y(s.v) : previousY);
        ctx.lineTo(x0, y(s.v));
        ctx.lineTo(x1, y(s.v));
        ctx.stroke();
        previousY = y(s.v);
      });
    });
  }

  function listen() {
    const link = document.getElementById("link");
    const events = new EventSource("/events");
    events.onopen = () => { link.textContent = "live"; };
    events.onerror = () => { link.textContent = "reconnecting…"; };
    events.onmessage = (event) => {
      last = JSON.parse(event.data);
      const now = Date.now();
      remember(last, now);
      render(last);
      draw(now);
    };
  }

  function wireActions() {
    const error = document.getElementById("actions-error");
    const dialog = document.getElementById("reset-dialog");
    document.getElementById("trigger").addEventListener("click", () => run("*TRG", error));
    document.getElementById("reset").addEventListener("click", () => dialog.showModal());
    document.getElementById("reset-cancel").addEventListener("click", () => dialog.close());
    document.getElementById("reset-confirm").addEventListener("click", () => {
      dialog.close();
      run("*RST", error);
    });
  }

  makeCards();
  wireActions();
  listen();
  setInterval(() => draw(Date.now()), 1000);
})();
