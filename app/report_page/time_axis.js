// time_axis.js - the figures of the charts on the time axis, before anything is drawn: a chart's
// series, their rows on one time axis (the series of one file, or of several files each from its
// own start, as the comparison puts them), whole-number ticks for counts, and the words that say
// why a chart's lines have gaps. time_chart.js draws them.
(function (page) {
  'use strict';

  const {clock_text, seconds_text, step_decimals, tick_text, hms_text} = page.format;
  const {colours} = page.style;

  function time_label(file, timeline) {
    if (file.rate) return 'time (s)';
    return 'time (s, at ' + timeline.sample_rate + ' frames a second: raw input gives no rate)';
  }

  // Where a channel's figures end: at its cut (the index its coding stopped at), or with the
  // recording; counted from the input's start, as the timeline's frames are.
  function channel_end(file, channel) {
    const cut = file[channel + '_cut'];
    return file.first_frame + (cut === null ? file.frames : cut);
  }

  // A series of a time chart: its figures ({per_segment: values}, one per segment, or {whole:
  // value}, one figure for the channel's whole coded stretch), the channel they belong to, and
  // the name its legend gives it, which says how it is drawn: with the dash style.dashes[dash]
  // (drawing: more of dygraphs' options for it) and, with a mark (style.marks), that mark along
  // it. A series' figures end where its channel's coding does, or, with to_end, with the
  // recording. A series may name its own file (file; the chart's by default), and start switched
  // off (hidden).
  function line(name, channel, dash, figures, drawing, mark) {
    return Object.assign({label: name + ' (' + dash + (mark ? ', ' + mark.name : '') + ')',
                          channel: channel, dash: dash, mark: mark || null,
                          colour: colours[channel], drawing: drawing || {}}, figures);
  }

  // The frames a second a file's times go by: its timeline's, else its own (44100 for raw input
  // without --sample-rate, as the timeline takes it).
  function frames_per_second(file) {
    const timeline = file.analysis.timeline;
    return timeline ? timeline.sample_rate : file.rate || 44100;
  }

  // Where a series' figures end, in frames of its file counted from the input's start (an
  // excerpt's begin later): its channel's cut or the recording's end.
  function series_end(s) {
    return s.to_end || !s.channel ? s.file.first_frame + s.file.frames :
                                    channel_end(s.file, s.channel);
  }

  // Rows [time, value...], one at each segment's start, and one where each series' figures end
  // (its channel's cut, or the recording's end), where a step plot draws its last step to; with
  // series of several files, at each of theirs. A series' figures are null from its end on, and
  // where a figure is null (not finite: silence in dBFS). A file without a timeline has its
  // whole figure from 0 to its end.
  function step_rows(series) {
    const times = new Set();
    for (const file of new Set(series.map((s) => s.file))) {
      const timeline = file.analysis.timeline;
      const rate = frames_per_second(file);
      if (!timeline || timeline.first_frame.length === 0) {
        times.add(0);
        continue;
      }
      const starts = timeline.first_frame;
      for (const start of starts) times.add(start / rate);
      times.add(Math.min(starts[starts.length - 1] + timeline.segment_frames,
                         file.first_frame + file.frames) / rate);
    }
    for (const s of series) times.add(series_end(s) / frames_per_second(s.file));
    const segment = series.map(() => 0);
    return Array.from(times).sort((a, b) => a - b).map(function (time) {
      const row = [time];
      series.forEach(function (s, i) {
        const rate = frames_per_second(s.file);
        if (time >= series_end(s) / rate) {
          row.push(null);
        } else if ('whole' in s) {
          row.push(s.whole);
        } else {
          const starts = s.file.analysis.timeline.first_frame;
          while (segment[i] + 1 < starts.length && starts[segment[i] + 1] / rate <= time) {
            segment[i] += 1;
          }
          row.push(segment[i] < s.per_segment.length ? s.per_segment[segment[i]] : null);
        }
      });
      return row;
    });
  }

  // Ticks at whole numbers only, for counts: from 0 up, in steps of 1, 2 or 5 times a power of
  // ten, at least pixelsPerLabel apart (dygraphs' ticker).
  function whole_number_ticks(low, high, pixels, opts) {
    const room = Math.max(1, Math.floor(pixels / opts('pixelsPerLabel')));
    let step = 1;
    find: for (let scale = 1; high - low > 0 && scale < 1e15; scale *= 10) {
      for (const multiple of [1, 2, 5]) {
        step = multiple * scale;
        if (step * room >= high - low) break find;
      }
    }
    const ticks = [];
    for (let value = Math.max(0, Math.ceil(low / step) * step); value <= high; value += step) {
      ticks.push({v: value, label: String(value)});
    }
    return ticks;
  }

  // Ticks as dygraphs' ticker gives them ({v, label}), labelled in plain digits with their
  // step's decimals (format.tick_text); a tick dygraphs leaves unlabelled stays so.
  function plain_ticks(ticks) {
    const values = ticks.filter((t) => t.label !== '').map((t) => t.v);
    let step = 0;
    for (let i = 1; i < values.length; i += 1) {
      const gap = Math.abs(values[i] - values[i - 1]);
      if (gap > 0 && (step === 0 || gap < step)) step = gap;
    }
    if (step === 0 && values.length) step = Math.abs(values[0]) || 1;
    return ticks.map((t) => ({v: t.v, label: t.label === '' ? '' : tick_text(t.v, step)}));
  }

  // A time axis reads h:mm:ss from an hour on: a chart whose times reach 3600 s.
  function past_an_hour(end_seconds) {
    return end_seconds >= 3600;
  }

  // The steps of a time axis in h:mm:ss, in seconds: fractions of a second when zoomed in, then
  // the clock's own divisions.
  const kClockSteps = [0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30,
                       60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400];

  // Ticks from low to high seconds at the smallest clock step that leaves each label at least
  // pixels_per_label of the axis's pixels, labelled h:mm:ss (with the step's decimals).
  function clock_ticks(low, high, pixels, pixels_per_label) {
    const room = Math.max(1, Math.floor(pixels / pixels_per_label));
    const step = kClockSteps.find((s) => (high - low) / s <= room) ||
                 kClockSteps[kClockSteps.length - 1] * Math.ceil((high - low) / room / 86400);
    const decimals = step_decimals(step);
    const ticks = [];
    for (let k = Math.ceil(low / step - 1e-9); k * step <= high + step * 1e-9; k += 1) {
      const value = Number((k * step).toFixed(decimals));
      ticks.push({v: value, label: hms_text(value, decimals)});
    }
    return ticks;
  }

  // The phrase for a list of segments, as every chart's note says it.
  function segments_text(timeline, list) {
    const at = (segment) => clock_text(timeline.first_frame[segment], timeline.sample_rate);
    return list.length === 1 ? 'the segment at ' + at(list[0]) :
                               list.length + ' segments (the first at ' + at(list[0]) + ')';
  }

  // Why a chart's lines have gaps in this file, one phrase per cause (and channel, unless both
  // have it in the same segments).
  function gap_causes(file, timeline, kind) {
    const causes = [];
    const segments = (list) => segments_text(timeline, list);
    // The segments of each channel where test(figures, segment) holds, and a phrase for them:
    // words(subject, verb, their segments).
    function cause(test, words) {
      const found = {};
      for (const channel of ['lead', 'follow']) {
        const figures = timeline[channel];
        found[channel] = figures.rms_dbfs.map((_, i) => i).filter((i) => test(figures, i));
      }
      if (found.lead.length && found.lead.join() === found.follow.join()) {
        causes.push(words('both channels', 'are', segments(found.lead)));
        return;
      }
      for (const channel of ['lead', 'follow']) {
        if (found[channel].length) {
          causes.push(words('the ' + channel + ' channel', 'is', segments(found[channel])));
        }
      }
    }
    if (kind === 'bits') {
      cause((f, i) => f.bits_per_value[i] === null,
            (who, verb, where) => who + ' coded no value in ' + where);
    }
    if (kind === 'level' || kind === 'gain') {
      cause((f, i) => f.rms_dbfs[i] === null,
            (who, verb, where) => who + ' ' + verb + ' silent in ' + where +
                                  (kind === 'level' ? ': silence has no level in dBFS' :
                                                      ': without a signal there is no gain'));
    }
    if (kind === 'gain') {
      cause((f, i) => f.rms_dbfs[i] !== null && f.residual_rms_dbfs[i] === null,
            (who, verb, where) => who + (verb === 'is' ? '\'s residual is' : '\' residuals are') +
                                  ' exactly zero in ' + where + ': the gain is infinite');
    }
    for (const channel of ['lead', 'follow']) {
      const cut = file[channel + '_cut'];
      if (cut !== null) {
        causes.push('the ' + channel + ' channel\'s coding stopped at frame ' + cut + ' (' +
                    seconds_text(file.first_frame + cut, timeline.sample_rate) +
                    ' s, the vertical line): its ' +
                    'lines end there');
      }
    }
    return causes;
  }

  page.time_axis = {
    time_label: time_label,
    channel_end: channel_end,
    line: line,
    frames_per_second: frames_per_second,
    series_end: series_end,
    step_rows: step_rows,
    whole_number_ticks: whole_number_ticks,
    plain_ticks: plain_ticks,
    past_an_hour: past_an_hour,
    clock_ticks: clock_ticks,
    segments_text: segments_text,
    gap_causes: gap_causes,
  };
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
