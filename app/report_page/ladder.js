// ladder.js - the answer to why the bits go, for a file measured with --explain: its ladder of
// predictors, stage by stage, what each step from one stage to the next buys, and the ladder as
// a chart and a table. The figures are the file's --analyze document's "explain" object:
// {per_segment, lead, follow: {rungs: [R0 .. R4: {rung, title, ideal_bits_per_value, unsolved,
// out_of_range_index, ...}], coded_bits_per_value, entropy_bits_per_value,
// segment_bits_per_value: {R0: [...], ...}}, correlation: [...], side_rms_dbfs: [...]}, null
// where a figure is not finite.
(function (page) {
  'use strict';

  const {kNone, fixed, change_text, visible_text} = page.format;
  const {el, details_table} = page.dom;
  const {colours} = page.style;
  const {drawn, chart_canvas, fit_to_labels} = page.charts;

  const kChannels = ['lead', 'follow'];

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

  // The stages a file's ladder shows: R4 only with the figures per segment.
  function shown_stages(explanation) {
    return kStages.filter((s) => !s.per_segment || explanation.per_segment);
  }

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

  // ---- A file's ladder: Chart.js ----

  // The ladder of both channels as bars, one pair per stage, and beside each pair, on a right
  // axis of its own, what the step to it buys, lead first (after a filled square, as its bar)
  // and follow second (an outlined square); compact: without the step's name and unit, for a
  // narrow chart.
  function ladder_chart(parent, file, kind, title, compact) {
    const explanation = file.explain;
    const stages = shown_stages(explanation);
    const canvas = chart_canvas(parent, 'ladder-box', title);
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
    details_table(parent, 'The ladder as a table',
                  ['stage', 'lead bits per value', 'lead: the step to it',
                   'follow bits per value', 'follow: the step to it'],
                  shown_stages(explanation).map(function (stage) {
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

  page.ladder = {
    kChannels: kChannels,
    kStages: kStages,
    kSteps: kSteps,
    stage_value: stage_value,
    change: change,
    step_text: step_text,
    not_comparable: not_comparable,
    step_fields: step_fields,
    step_columns: step_columns,
    ladder_step_text: ladder_step_text,
    ladder_notes: ladder_notes,
    ladder_chart: ladder_chart,
    draw_ladder: draw_ladder,
  };
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
