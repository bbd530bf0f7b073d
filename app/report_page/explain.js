// explain.js - the report page's answer to why the bits go, for files measured with --explain:
// each file's ladder of predictors, its rungs on the bits-per-value timeline, the channels'
// correlation and side level over time, what each stage buys across the corpus; and recordings
// compared side by side (which needs no --explain: every measured file has its bits per value).
//
// page.js calls window.stereoRatioExplain(page) once, with the page's own helpers, and puts what
// it returns where it belongs. The figures are each file's --analyze document's "explain" object:
// {per_segment, lead, follow: {rungs: [R0 .. R4: {rung, title, ideal_bits_per_value, unsolved,
// out_of_range_index, ...}], coded_bits_per_value, entropy_bits_per_value,
// segment_bits_per_value: {R0: [...], ...}}, correlation: [...], side_rms_dbfs: [...]}, null
// where a figure is not finite.
window.stereoRatioExplain = function (page) {
  'use strict';

  const {el, drawn, fixed, kNone, clock_text, visible_text, verbatim, kDashes, kMarks, colours} =
      page;
  const kChannels = ['lead', 'follow'];
  const kMinus = '\u2212';

  // ---- The ladder's figures ----

  // The ladder's stages, top to bottom: the raw size, each rung's ideal cost under its own model,
  // and the measured scheme as coded and its values' entropy. Each but the first is labelled
  // with a step, from one stage to another (to: this one unless it says); R4 is there only with
  // the figures per segment.
  const kStages = [
    {key: 'raw', name: '16 bits', title: 'the raw size'},
    {key: 'R0', name: 'R0', from: 'raw', step: '16\u2192R0'},
    {key: 'R1', name: 'R1', from: 'R0', step: 'R0\u2192R1'},
    {key: 'R2', name: 'R2', from: 'R1', step: 'R1\u2192R2'},
    {key: 'R3', name: 'R3 ideal', from: 'R2', step: 'R2\u2192R3'},
    {key: 'R4', name: 'R4', from: 'R3', step: 'R3\u2192R4', per_segment: true},
    {key: 'coded', name: 'R3 as coded', title: 'the printed ratio', from: 'R3',
     step: 'coder overhead'},
    {key: 'entropy', name: 'R3 entropy', title: 'of the coded values', from: 'entropy', to: 'R3',
     step: 'model overhead'},
  ];

  // The steps the corpus table and chart give per file: to - from, in bits per value (below 0:
  // bits saved). The two overheads are what R3's ideal cost loses to the coder and what the
  // bit-position model costs over the values' own entropy: both 0 or more.
  const kSteps = [
    {key: 'r0_r1', name: 'R0\u2192R1', from: 'R0', to: 'R1', buys: 'prediction within the channel'},
    {key: 'r1_r2', name: 'R1\u2192R2', from: 'R1', to: 'R2', buys: 'the other channel\'s past'},
    {key: 'r2_r3', name: 'R2\u2192R3', from: 'R2', to: 'R3', buys: 'the other channel\'s present'},
    {key: 'r3_r4', name: 'R3\u2192R4', from: 'R3', to: 'R4', buys: 'a fit per segment',
     per_segment: true},
    {key: 'coder', name: 'coder overhead', from: 'R3', to: 'coded',
     buys: 'as coded, over the ideal cost'},
    {key: 'model', name: 'model overhead', from: 'entropy', to: 'R3',
     buys: 'the ideal cost, over the entropy'},
  ];

  // A stage's figure for a channel, in bits per value, or null.
  function stage_value(explanation, channel, key) {
    const figures = explanation[channel];
    if (key === 'raw') return 16;
    if (key === 'coded') return figures.coded_bits_per_value;
    if (key === 'entropy') return figures.entropy_bits_per_value;
    return figures.rungs[Number(key.slice(1))].ideal_bits_per_value;
  }

  // to - from, and as a share of from in per cent (null where from is 0), or null where a figure
  // is missing.
  function change(explanation, channel, from, to) {
    const a = stage_value(explanation, channel, from);
    const b = stage_value(explanation, channel, to);
    if (a === null || b === null) return null;
    return {bits: b - a, percent: a === 0 ? null : (b - a) / a * 100};
  }

  function rung_title(explanation, key) {
    return explanation.lead.rungs[Number(key.slice(1))].title;
  }

  // A change to three significant digits, with at least `decimals` decimals and a sign: -5.11,
  // -0.247, +0.000372 (a true minus sign).
  function change_text(value, decimals) {
    if (value === 0) return '0.' + '0'.repeat(decimals);
    const size = Math.abs(value);
    const shown = Math.min(6, Math.max(decimals, 2 - Math.floor(Math.log10(size))));
    return (value < 0 ? kMinus : '+') + size.toFixed(shown);
  }

  // "R0→R1 −5.11 bits/value (−39.4%)"
  function step_text(name, step) {
    if (step === null) return name + ': no figure';
    return name + ' ' + change_text(step.bits, 2) + ' bits/value (' +
           (step.percent === null ? kNone : change_text(step.percent, 1) + '%') + ')';
  }

  // A channel cut short was coded only up to its cut, while every rung and the entropy count all
  // its values: its coder overhead compares the two, and no other figure compares with it.
  function not_comparable(step, cut) {
    return step.to === 'coded' && cut !== null;
  }

  // The corpus table's figures of a file: channel_step for each step and channel, null without
  // the figures.
  function step_fields(explanation) {
    const fields = {};
    for (const step of kSteps) {
      for (const channel of kChannels) {
        const found = explanation && (!step.per_segment || explanation.per_segment) ?
                      change(explanation, channel, step.from, step.to) : null;
        fields[channel + '_' + step.key] = found === null ? null : found.bits;
      }
    }
    return fields;
  }

  // The corpus table's columns of the steps: a group per step, a column per channel. A cut
  // channel's coder overhead is marked, and sorts after the comparable ones (cut).
  function step_columns() {
    const columns = [];
    for (const step of kSteps) {
      for (const channel of kChannels) {
        const key = channel + '_' + step.key;
        const cut = (f) => f[key] !== null && not_comparable(step, f[channel + '_cut']);
        columns.push({
          key: key, label: channel, group: step.name, numeric: true, cut: cut,
          group_title: step.name + ': ' + step.buys + ', in bits per value (' + step.to +
                       ' \u2212 ' + step.from + '; below 0: saved)',
          cell: (f) => (cut(f) ? {text: 'cut at frame ' + f[channel + '_cut'],
                                  title: fixed(f[key], 6) + ', over the values before the cut ' +
                                         'against the ideal cost of them all: not comparable'} :
                                 {text: fixed(f[key], 6), title: f[key] === null ? '' :
                                                                 String(f[key])}),
        });
      }
    }
    return columns;
  }

  // ---- A file's ladder: Chart.js ----

  // What the step to a stage buys for a channel, as its ladder says it (compact: without the
  // step's name and unit).
  function ladder_step_text(file, channel, stage, compact) {
    const cut = file[channel + '_cut'];
    if (stage.key === 'coded' && cut !== null) {
      return (compact ? '' : stage.step + ': ') + 'not comparable, coded only up to frame ' + cut;
    }
    const step = change(file.explain, channel, stage.from, stage.to || stage.key);
    return compact ? step_text('', step).replace(' bits/value', '').trim() :
                     step_text(stage.step, step);
  }

  // Chart.js keeps each of a chart's two vertical axes within a quarter of its width, which cuts
  // long labels: this widens an axis (after it is fitted) to its widest label, plus room for its
  // title and ticks.
  function fit_to_labels(labels) {
    return function (scale) {
      const ctx = scale.ctx;
      ctx.save();
      ctx.font = Chart.defaults.font.size + 'px ' + Chart.defaults.font.family;
      const widest = Math.max(0, ...labels.flat().map((text) => ctx.measureText(text).width));
      ctx.restore();
      scale.width = Math.max(scale.width, widest + 40);
    };
  }

  // The ladder of both channels as bars, one pair per stage, and beside each pair, on a right
  // axis of its own, what the step to it buys, lead first (after a filled square, as its bar)
  // and follow second (an outlined square); compact: without the step's name and unit, for a
  // narrow chart.
  function ladder_chart(parent, file, kind, title, compact) {
    const explanation = file.explain;
    const stages = kStages.filter((s) => !s.per_segment || explanation.per_segment);
    const canvas = page.chart_canvas(parent, 'ladder-box', title);
    const steps = stages.map((stage) => kChannels.map(function (channel, c) {
      if (!stage.from) return '';
      const text = ladder_step_text(file, channel, stage, compact);
      return (c === 0 ? '\u25A0 ' : '\u25A1 ') + text;
    }));
    // A cut channel's coded figure covers only the values before its cut: no bar.
    const bar = (channel, stage) => (stage.key === 'coded' && file[channel + '_cut'] !== null ?
                                     null : stage_value(explanation, channel, stage.key));
    const names = stages.map((s) => [s.name, s.title || rung_title(explanation, s.key)]);
    const chart = new Chart(canvas, {
      type: 'bar',
      data: {
        labels: names,
        datasets: [
          {label: 'lead channel (filled bars, \u25A0)',
           data: stages.map((s) => bar('lead', s)),
           backgroundColor: colours.lead, borderColor: colours.lead, borderWidth: 1},
          {label: 'follow channel (outlined bars, \u25A1)',
           data: stages.map((s) => bar('follow', s)),
           backgroundColor: 'rgba(255, 255, 255, 0.6)', borderColor: colours.follow,
           borderWidth: 2},
        ],
      },
      options: {
        indexAxis: 'y',
        plugins: {
          title: {display: true, text: visible_text(title)},
          tooltip: {
            callbacks: {
              label: (item) => item.dataset.label.replace(/ \(.*/, '') + ': ' +
                               fixed(item.raw, 6) + ' bits per value',
            },
          },
        },
        scales: {
          x: {min: 0, max: 16,
              title: {display: true, text: 'bits per value (16: the raw size)'}},
          y: {title: {display: true, text: 'stage of the scheme'}, afterFit: fit_to_labels(names)},
          steps: {type: 'category', axis: 'y', position: 'right', labels: steps, offset: true,
                  grid: {drawOnChartArea: false}, afterFit: fit_to_labels(steps),
                  title: {display: true, text: compact ? 'the step to it: bits per value (%)' :
                                                         'what the step to it buys'}},
        },
      },
    });
    drawn.push(Object.assign({file: kind === 'ladder' ? file.index : null, kind: kind,
                              library: 'Chart.js', chart: chart, steps: steps},
                             kind === 'ladder' ? {} : {compared: [file.index]}));
    return chart;
  }

  // What a rung left unsolved or could not count, in words. A value out of the model's range
  // in either channel leaves the rung without figures in both: their one model is counted over
  // both channels' values; the note says which channel failed and why the other has none.
  function ladder_notes(explanation) {
    const notes = [];
    const unsolved = [];
    explanation.lead.rungs.forEach(function (rung, r) {
      for (const channel of kChannels) {
        const figures = explanation[channel].rungs[r];
        if (figures.unsolved > 0) unsolved.push(rung.rung + ' ' + channel + ' ' + figures.unsolved);
      }
      const failed = kChannels.filter((c) => explanation[c].rungs[r].out_of_range_index !== null);
      const at = (c) => explanation[c].rungs[r].out_of_range_index;
      const none = rung.rung + ' ' + rung.title + ' has no figures in either channel: ';
      if (failed.length === 2) {
        notes.push(none + 'the lead channel\'s value at index ' + at('lead') + ' and the ' +
                   'follow channel\'s at index ' + at('follow') + ' are too large for the ' +
                   'model\'s 24 positions.');
      } else if (failed.length === 1) {
        const other = failed[0] === 'lead' ? 'follow' : 'lead';
        notes.push(none + 'the ' + failed[0] + ' channel\'s value at index ' + at(failed[0]) +
                   ' is too large for the model\'s 24 positions; the ' + other + ' channel\'s ' +
                   'values fit, but the model is counted over both channels\' values.');
      }
    });
    if (unsolved.length) {
      notes.unshift('Coefficients the solver left unsolved (R0 to R3: their predictions are 0; ' +
                    'R4, summed over its segments: left at 0): ' + unsolved.join(', ') + '.');
    }
    return notes;
  }

  function draw_ladder(parent, file) {
    const explanation = file.explain;
    parent.append(el('p', {'class': 'hint',
                           text: 'Each bar is what a channel\'s values cost, in bits per value, ' +
                                 'under one stage of the scheme, top to bottom: the raw 16 bits, ' +
                                 'R0 to R3 (and R4) each under its own model, then R3 as the ' +
                                 'coder wrote it and the entropy of its values. Filled bars are ' +
                                 'the lead channel, outlined the follow; on the right, what the ' +
                                 'step to each stage changes (below 0: bits saved), in bits per ' +
                                 'value and per cent of the stage it comes from, the lead ' +
                                 'channel\'s (\u25A0) over the follow channel\'s (\u25A1); for ' +
                                 'the last two, the coder\'s overhead over R3 ideal and the ' +
                                 'model\'s over the entropy.'}));
    ladder_chart(parent, file, 'ladder', 'The ladder: what each stage of the scheme buys');
    const stages = kStages.filter((s) => !s.per_segment || explanation.per_segment);
    page.details_table(parent, 'The ladder as a table',
                       ['stage', 'lead bits per value', 'lead: the step to it',
                        'follow bits per value', 'follow: the step to it'],
                       stages.map(function (stage) {
                         const cells = [stage.name + ' ' +
                                        (stage.title || rung_title(explanation, stage.key))];
                         for (const channel of kChannels) {
                           cells.push(fixed(stage_value(explanation, channel, stage.key), 6));
                           cells.push(stage.from ? ladder_step_text(file, channel, stage) : '');
                         }
                         return cells;
                       }));
    for (const note of ladder_notes(explanation)) {
      parent.append(el('p', {'class': 'note', text: note}));
    }
  }

  // ---- The rungs on a file's bits-per-value timeline ----

  const kRungMarks = ['circles', 'squares', 'diamonds', 'triangles', 'crosses'];
  const kShownRungs = ['R3', 'R4'];

  // The rungs' series for the file's bits chart (none without the figures per segment), and
  // above it a box per rung that switches the rung's two lines on and off; R3 and R4 start on.
  function rung_series(parent, file) {
    const explanation = file.explain;
    if (!explanation || !explanation.per_segment) return [];
    const series = [];
    const boxes = el('div', {'class': 'rung-switches', role: 'group',
                             'aria-label': 'Rungs on the bits-per-value chart'});
    boxes.append(el('span', {text: 'Rungs on the chart (ideal cost per segment): '}));
    explanation.lead.rungs.forEach(function (rung, r) {
      const key = rung.rung;
      const name = key + ' ' + (key === 'R3' ? 'as measured, ideal' : rung.title);
      const mark = kMarks[kRungMarks[r]];
      const labels = [];
      kChannels.forEach(function (channel, c) {
        const s = page.line(channel + ' ' + name, channel, c === 0 ? 'solid' : 'dashed',
                            {per_segment: explanation[channel].segment_bits_per_value[key],
                             to_end: true},
                            {strokeWidth: 1}, Object.assign({offset: 8 + 14 * r + 36 * c}, mark));
        s.hidden = !kShownRungs.includes(key);
        s.rung = key;
        labels.push(s.label);
        series.push(s);
      });
      const box = el('input', {type: 'checkbox', 'data-rung': key});
      box.checked = kShownRungs.includes(key);
      box.addEventListener('change', function () {
        const entry = drawn.find((d) => d.file === file.index && d.kind === 'bits');
        const all = entry.chart.getLabels();
        entry.chart.setVisibility(labels.map((label) => all.indexOf(label) - 1), box.checked);
      });
      boxes.append(el('label', null, box, ' ' + name + ' (' + mark.symbol + ' ' + mark.name + ')'));
    });
    parent.append(boxes);
    return series;
  }

  // ---- How alike the channels are, over time ----

  // The phrase for a list of segments, as the other charts' notes say it.
  function segments_text(timeline, list) {
    const at = (segment) => clock_text(timeline.first_frame[segment], timeline.sample_rate);
    return list.length === 1 ? 'the segment at ' + at(list[0]) :
                               list.length + ' segments (the first at ' + at(list[0]) + ')';
  }

  // The runs of segments without a side signal: {word: 'silent' (both channels) or 'identical',
  // first, last (segments)}.
  function alike_bands(file) {
    const timeline = file.analysis.timeline;
    const side = file.explain.side_rms_dbfs;
    const bands = [];
    side.forEach(function (level, segment) {
      if (level !== null) return;
      const silent = timeline.lead.rms_dbfs[segment] === null &&
                     timeline.follow.rms_dbfs[segment] === null;
      const word = silent ? 'silent' : 'identical';
      const last = bands[bands.length - 1];
      if (last && last.word === word && last.last === segment - 1) {
        last.last = segment;
      } else {
        bands.push({word: word, first: segment, last: segment});
      }
    });
    return bands;
  }

  // Shades each band and writes its word in it where the word fits.
  function band_painter(file, bands) {
    const timeline = file.analysis.timeline;
    const end = (segment) => (segment + 1 < timeline.first_frame.length ?
                              timeline.first_frame[segment + 1] : file.first_frame + file.frames);
    return function (ctx, area, chart) {
      ctx.save();
      ctx.font = 'bold 12px sans-serif';
      ctx.textAlign = 'center';
      for (const band of bands) {
        const from = chart.toDomXCoord(timeline.first_frame[band.first] / timeline.sample_rate);
        const to = chart.toDomXCoord(end(band.last) / timeline.sample_rate);
        const left = Math.max(from, area.x);
        const right = Math.min(to, area.x + area.w);
        if (right <= left) continue;
        ctx.fillStyle = 'rgba(0, 0, 0, 0.08)';
        ctx.fillRect(left, area.y, right - left, area.h);
        if (ctx.measureText(band.word).width + 6 <= right - left) {
          ctx.fillStyle = '#333333';
          ctx.fillText(band.word, (left + right) / 2, area.y + area.h / 2);
        }
      }
      ctx.restore();
    };
  }

  function inter_channel_causes(file, bands) {
    const timeline = file.analysis.timeline;
    const causes = [];
    for (const word of ['silent', 'identical']) {
      const list = [];
      for (const band of bands.filter((b) => b.word === word)) {
        for (let s = band.first; s <= band.last; s += 1) list.push(s);
      }
      if (!list.length) continue;
      causes.push(word === 'silent' ?
          'both channels are silent in ' + segments_text(timeline, list) + ': no correlation ' +
              'and no side level (shaded, marked "silent")' :
          'the channels are identical in ' + segments_text(timeline, list) + ': no side signal ' +
              'at all (shaded, marked "identical")');
    }
    const constant = [];
    file.explain.correlation.forEach(function (value, segment) {
      const silent = timeline.lead.rms_dbfs[segment] === null &&
                     timeline.follow.rms_dbfs[segment] === null;
      if (value === null && !silent) constant.push(segment);
    });
    if (constant.length) {
      causes.push('a channel is constant in ' + segments_text(timeline, constant) +
                  ': no correlation');
    }
    return causes;
  }

  // The channels' correlation (left axis) and the level of their difference (right axis),
  // segment by segment, on the file's time axis.
  function inter_channel_chart(parent, file) {
    const explanation = file.explain;
    const bands = alike_bands(file);
    return page.time_chart(parent, 'inter-channel', file, [
      {label: 'correlation of the channels\' samples (solid)', channel: null, dash: 'solid',
       colour: colours.other, drawing: {}, per_segment: explanation.correlation, to_end: true},
      {label: 'side level: RMS of lead \u2212 follow (dashed, right axis)', channel: null,
       dash: 'dashed', axis: 'y2', colour: colours.grey, drawing: {},
       per_segment: explanation.side_rms_dbfs, to_end: true},
    ], {
      title: 'How alike the channels are: their correlation and their difference\'s level',
      ylabel: 'correlation (\u22121 to 1)',
      valueRange: [-1.1, 1.1],
      right_title: 'side level (dBFS)',
      right_axis: {valueFormatter: (level) => level.toFixed(2) + ' dBFS'},
      underlayCallback: band_painter(file, bands),
      causes: inter_channel_causes(file, bands),
      entry: {bands: bands},
    });
  }

  // ---- What each stage buys across the corpus ----

  // One chart per step: a mark per file and channel (lead circles, follow triangles), spread
  // across the channel's column so that files do not hide one another.
  function stage_chart(parent, step, explained) {
    const canvas = page.chart_canvas(parent, 'stage-box', step.name + ': ' + step.buys);
    const spread = (k) => (explained.length > 1 ? (k / (explained.length - 1) - 0.5) * 0.5 : 0);
    const datasets = kChannels.map((channel, c) => ({
      label: channel + ' (' + (c === 0 ? 'circles' : 'triangles') + ')',
      data: explained.map((f, k) => ({x: c + spread(k), y: f[channel + '_' + step.key], file: f,
                                      channel: channel}))
                     .filter((point) => point.y !== null &&
                                        !not_comparable(step, point.file[channel + '_cut'])),
      pointStyle: c === 0 ? 'circle' : 'triangle',
      pointRadius: 5,
      pointHoverRadius: 7,
      borderWidth: 1.5,
      borderColor: colours[channel],
      backgroundColor: colours[channel] + '66',
    }));
    datasets.push({label: 'no change (dashed line)', data: [{x: -0.5, y: 0}, {x: 1.5, y: 0}],
                   showLine: true, pointRadius: 0, pointHoverRadius: 0, pointStyle: 'line',
                   borderDash: kDashes.dashed, borderWidth: 1, borderColor: colours.grey,
                   backgroundColor: colours.grey});
    const chart = new Chart(canvas, {
      type: 'scatter',
      data: {datasets: datasets},
      options: {
        plugins: {
          title: {display: true, text: [step.name, step.buys]},
          legend: {labels: {usePointStyle: true, generateLabels: page.labels_with_dashes}},
          tooltip: {
            filter: (item) => item.raw.file !== undefined,
            callbacks: {
              label: (item) => (item.raw.file.index + 1) + '. ' +
                               visible_text(item.raw.file.file) + ', ' + item.raw.channel +
                               ': ' + fixed(item.raw.y, 6) + ' bits per value',
            },
          },
        },
        scales: {
          x: {min: -0.5, max: 1.5, grid: {display: false},
              afterBuildTicks: (axis) => { axis.ticks = [{value: 0}, {value: 1}]; },
              ticks: {callback: (value) => kChannels[value]}},
          y: {title: {display: true, text: 'bits per value (' + step.to + ' \u2212 ' +
                                           step.from + ')'}},
        },
        onClick: function (event, elements, chart) {
          for (const element of elements) {
            const point = chart.data.datasets[element.datasetIndex].data[element.index];
            if (point.file) {
              window.location.hash = '#' + point.file.id;
              return;
            }
          }
        },
      },
    });
    drawn.push({file: null, kind: 'stage', step: step.key, library: 'Chart.js', chart: chart});
  }

  function stage_charts(parent, files) {
    const explained = files.filter((f) => f.explain);
    parent.append(el('h3', {text: 'What each stage buys, file by file'}));
    parent.append(el('p', {'class': 'hint',
                           text: 'One chart per step of the ladder, each on its own scale: a ' +
                                 'mark per file measured with --explain and channel (lead: ' +
                                 'circles, follow: triangles), its change in bits per value ' +
                                 '(below the dashed line: bits saved; the overheads are what ' +
                                 'the coder and the model add; a channel cut short has no ' +
                                 'coder overhead to compare). Click a mark for its file.'}));
    const grid = el('div', {'class': 'stage-boxes'});
    parent.append(grid);
    const per_segment = explained.some((f) => f.explain.per_segment);
    for (const step of kSteps) {
      if (!step.per_segment || per_segment) stage_chart(grid, step, explained);
    }
  }

  // ---- Recordings compared ----

  // Each compared file's colour and mark, in the order of the arguments; the channels differ by
  // dash (lead solid, follow dashed) as everywhere on the page.
  const kFileStyles = [
    {colour: '#0072B2', mark: 'circles'}, {colour: '#D55E00', mark: 'squares'},
    {colour: '#009E73', mark: 'triangles'}, {colour: '#CC79A7', mark: 'diamonds'},
    {colour: '#E69F00', mark: 'crosses'}, {colour: '#56B4E9', mark: 'stars'},
    {colour: '#000000', mark: 'hexagons'},
  ];

  function compared_name(file) {
    return (file.index + 1) + '. ' + visible_text(file.file);
  }

  // Why the overlay's lines end or stand apart.
  function compare_causes(chosen) {
    const causes = [];
    const ends = chosen.map((f) => clock_text(f.first_frame + f.frames, f.analysis.timeline ?
                                                      f.analysis.timeline.sample_rate :
                                                      f.rate || 44100));
    if (new Set(ends).size > 1) {
      causes.push('each recording\'s lines end with it: ' +
                  chosen.map((f, k) => compared_name(f) + ' at ' + ends[k]).join(', '));
    }
    for (const file of chosen) {
      for (const channel of kChannels) {
        const cut = file[channel + '_cut'];
        if (cut !== null) {
          causes.push(compared_name(file) + ': the ' + channel + ' channel\'s coding stopped ' +
                      'at frame ' + cut + ', where its line ends');
        }
      }
      if (!file.analysis.timeline) {
        causes.push(compared_name(file) + ' has no timeline: its lines are its whole-file ' +
                    'figures');
      } else if (!file.rate) {
        causes.push(compared_name(file) + ' gives no sample rate: it is timed at ' +
                    file.analysis.timeline.sample_rate + ' frames a second');
      }
    }
    return causes;
  }

  // The compared files' bits per value on one time axis, from each one's start.
  function compare_chart(parent, chosen) {
    const series = [];
    chosen.forEach(function (file, k) {
      const style = kFileStyles[k % kFileStyles.length];
      const mark = kMarks[style.mark];
      const timeline = file.analysis.timeline;
      kChannels.forEach(function (channel, c) {
        const dash = c === 0 ? 'solid' : 'dashed';
        series.push(Object.assign({
          label: compared_name(file) + ', ' + channel + ' (' + dash + ', ' + mark.name + ')',
          file: file, channel: channel, dash: dash, colour: style.colour, drawing: {},
          mark: Object.assign({offset: 6 + 11 * k + 36 * c}, mark),
        }, timeline ? {per_segment: timeline[channel].bits_per_value} :
                      {whole: file.analysis[channel].bits_per_value}));
      });
    });
    return page.time_chart(parent, 'compare-bits', null, series, {
      title: 'Bits per value over time, the recordings overlaid',
      ylabel: 'bits per value',
      xlabel: 'time from each recording\'s start (s)',
      showRangeSelector: true,
      rangeSelectorHeight: 32,
      interactionModel: Dygraph.defaultInteractionModel,
      causes: compare_causes(chosen),
      entry: {compared: chosen.map((f) => f.index)},
    });
  }

  function compare_ladders(parent, chosen) {
    const grid = el('div', {'class': 'compare-ladders'});
    for (const file of chosen) {
      const cell = el('div', {'class': 'compare-ladder'});
      cell.append(verbatim('h4', compared_name(file)));
      if (file.explain) {
        ladder_chart(cell, file, 'compare-ladder', 'The ladder', true);
      } else {
        cell.append(el('p', {'class': 'note',
                             text: 'Measured without --explain: no ladder (its bits per value ' +
                                   'are in the chart above).'}));
      }
      grid.append(cell);
    }
    parent.append(grid);
  }

  // The section under the corpus table that compares the recordings ticked there; tick(index,
  // on) ticks one on or off and draws the comparison again.
  function comparison(parent, files) {
    const ticked = new Set();
    const section = el('section', {id: 'compare', 'class': 'compare'});
    const content = el('div');
    section.append(el('h2', {text: 'Compare'}), content);
    parent.append(section);
    let entries = [];
    function draw() {
      for (const entry of entries) {
        drawn.splice(drawn.indexOf(entry), 1);
        entry.chart.destroy();
      }
      content.replaceChildren();
      const chosen = files.filter((f) => ticked.has(f.index));
      if (chosen.length < 2) {
        content.append(el('p', {'class': 'hint',
                                text: 'Tick two or more recordings in the table above (its ' +
                                      'first column) to see their bits per value over time on ' +
                                      'one axis and their ladders side by side.' +
                                      (chosen.length === 1 ? ' One is ticked.' : '')}));
        entries = [];
        return;
      }
      const before = drawn.length;
      content.append(el('p', {'class': 'hint',
                              text: 'Each recording has its own colour and marks; its lead ' +
                                    'channel is solid, its follow channel dashed. Drag across ' +
                                    'the chart to zoom, double-click to zoom out.'}));
      compare_chart(content, chosen);
      content.append(el('h3', {text: 'Their ladders'}));
      compare_ladders(content, chosen);
      entries = drawn.slice(before);
    }
    draw();
    return {
      tick: function (index, on) {
        if (on) {
          ticked.add(index);
        } else {
          ticked.delete(index);
        }
        draw();
      },
    };
  }

  return {
    step_fields: step_fields,
    step_columns: step_columns,
    draw_ladder: draw_ladder,
    rung_series: rung_series,
    inter_channel_chart: inter_channel_chart,
    stage_charts: stage_charts,
    comparison: comparison,
  };
};
