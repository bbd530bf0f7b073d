// ladder.js - the answer to why the bits go, for a file measured with --explain: its ladder of
// predictors, stage by stage, down to the gap to a real coder, what each step from one stage to
// the next buys, for each channel and for both, and the ladder as a chart and a table. The
// figures are the file's --analyze document's "explain" object, with the document's "reference"
// beside them (records.js puts it there): {per_segment, lead, follow: {rungs: [R0 .. R5: {rung,
// title, ideal_bits_per_value, unsolved, out_of_range_index, coefficient_bits}], r4_residuals:
// {ideal_bits_per_value}, coded_bits_per_value, entropy_bits_per_value, segment_bits_per_value:
// {R0: [...], ...}}, both: {rungs: [...], r4_residuals, coded: {bits_per_value}, entropy},
// correlation: [...], side_rms_dbfs: [...], reference: null or {coder, setting, library,
// version, vendor, bytes, bits_per_value, segment_bits_per_value}}, null where a figure is not
// finite. A document written before R5, the both-channels figures or the reference coder has a
// ladder without them.
(function (page) {
  'use strict';

  const {kNone, fixed, change_text, visible_text} = page.format;
  const {el, details_table} = page.dom;
  const {colours} = page.style;
  const {drawn, chart_canvas, fit_to_labels} = page.charts;

  const kChannels = ['lead', 'follow'];
  // A stage's figures: each channel's, and both channels' (bits over both channels' values).
  const kFigures = ['lead', 'follow', 'both'];
  const kFigureWords = {lead: 'lead', follow: 'follow', both: 'both channels'};
  // The symbol of each figure's bars, beside its steps.
  const kSymbols = {lead: '\u25A0', follow: '\u25A1', both: '\u25A8'};

  // ---- The reference coder ----

  // "flac -8", "wavpack -hh": the coder and its setting, as its own program takes it.
  function reference_name(reference) {
    return reference.coder + ' -' + reference.setting;
  }

  // "libFLAC 1.4.2": the library that made the figure, which depends on its version.
  function reference_library(reference) {
    return reference.library + ' ' + reference.version;
  }

  // ---- The ladder's figures ----

  // The ladder's stages, top to bottom: the raw size, each rung's ideal cost under its own model
  // (R4 and R5 with the 64 bits of each coefficient a segment sends), the reference coder, and
  // the measured scheme as coded and its values' entropy. Each but the first is labelled with a
  // step, from one stage to another (to: this one unless it says); R4 and R5 are there only with
  // the figures per segment, R5 and the reference only where the document has them.
  const kStages = [
    {key: 'raw', name: '16 bits', title: 'the raw size'},
    {key: 'R0', name: 'R0', from: 'raw', step: '16\u2192R0'},
    {key: 'R1', name: 'R1', from: 'R0', step: 'R0\u2192R1'},
    {key: 'R2', name: 'R2', from: 'R1', step: 'R1\u2192R2'},
    {key: 'R3', name: 'R3 ideal', from: 'R2', step: 'R2\u2192R3'},
    {key: 'R4', name: 'R4', from: 'R3', step: 'R3\u2192R4', per_segment: true},
    {key: 'R5', name: 'R5', from: 'R4', step: 'R4\u2192R5', per_segment: true},
    {key: 'reference', from: 'R5', step: 'R5\u2192'},
    {key: 'coded', name: 'R3 as coded', title: 'the printed ratio', from: 'R3',
     step: 'coder overhead'},
    {key: 'entropy', name: 'R3 entropy', title: 'of the coded values', from: 'entropy', to: 'R3',
     step: 'model overhead'},
  ];

  function has_rung(explanation, key) {
    return explanation.lead.rungs.length > Number(key.slice(1));
  }

  // The stages a file's ladder shows, each with its name, title and step: R4 and R5 only with
  // the figures per segment, R5 and the reference only where the document has them; the
  // reference's step comes from the last rung shown.
  function shown_stages(explanation) {
    const reference = explanation.reference || null;
    const stages = [];
    for (const stage of kStages) {
      if (stage.per_segment && !(explanation.per_segment && has_rung(explanation, stage.key))) {
        continue;
      }
      if (stage.key === 'reference') {
        if (!reference) continue;
        const last = stages.filter((s) => /^R\d$/.test(s.key)).pop();
        stages.push(Object.assign({}, stage, {name: reference_name(reference),
                                              title: reference_library(reference),
                                              from: last.key, step: last.key + '\u2192' +
                                              reference_name(reference)}));
        continue;
      }
      const rung = /^R\d$/.test(stage.key) ? explanation.lead.rungs[Number(stage.key.slice(1))] :
                                              null;
      stages.push(Object.assign({}, stage, {title: stage.title || rung.title}));
    }
    return stages;
  }

  // A stage's figure (figure: 'lead', 'follow' or 'both'), in bits per value, or null. The
  // reference coder codes the two channels together: it has a figure for both alone.
  // 'r4_residuals' is R4's residuals without their coefficients, no code length.
  function stage_value(explanation, figure, key) {
    const ideal = (rung) => (rung ? rung.ideal_bits_per_value : null);
    if (key === 'raw') return 16;
    if (figure === 'both') {
      const both = explanation.both;
      const reference = explanation.reference;
      if (key === 'reference') return reference ? reference.bits_per_value : null;
      if (!both) return null;
      if (key === 'coded') return both.coded.bits_per_value;
      if (key === 'entropy') return both.entropy.bits_per_value;
      if (key === 'r4_residuals') return ideal(both.r4_residuals);
      return ideal(both.rungs[Number(key.slice(1))]);
    }
    const figures = explanation[figure];
    if (key === 'reference') return null;
    if (key === 'coded') return figures.coded_bits_per_value;
    if (key === 'entropy') return figures.entropy_bits_per_value;
    if (key === 'r4_residuals') return ideal(figures.r4_residuals);
    return ideal(figures.rungs[Number(key.slice(1))]);
  }

  // The coefficients a rung's solve left unsolved, for a channel or both (0 for a stage that is
  // not a rung): its figure then reflects the fallback (R0 to R3: predictions of 0, the raw
  // samples; R4 and R5: those coefficients counted as 0), not what the inputs carry.
  function unsolved_count(explanation, figure, key) {
    if (!/^R\d$/.test(key)) return 0;
    const count = (channel) => {
      const rung = explanation[channel].rungs[Number(key.slice(1))];
      return rung ? rung.unsolved : 0;
    };
    return figure === 'both' ? count('lead') + count('follow') : count(figure);
  }

  // to - from, and as a share of from in per cent (null where from is 0), or null where a figure
  // is missing.
  function change(explanation, figure, from, to) {
    const a = stage_value(explanation, figure, from);
    const b = stage_value(explanation, figure, to);
    if (a === null || b === null) return null;
    return {bits: b - a, percent: a === 0 ? null : (b - a) / a * 100};
  }

  // "R0→R1 −5.11 bits/value (−39.4%)"
  function step_text(name, step) {
    if (step === null) return name + ': no figure';
    return name + ' ' + change_text(step.bits, 2) + ' bits/value (' +
           (step.percent === null ? kNone : change_text(step.percent, 1) + '%') + ')';
  }

  // A channel cut short was coded only up to its cut, while every rung and the entropy count all
  // its values: its coder overhead compares the two, and no other figure compares with it. Both
  // channels' coded figure holds it too.
  function not_comparable(step, cut) {
    return step.to === 'coded' && cut !== null;
  }

  // Where a figure's coding stopped: the channel's cut, or for both channels the first of theirs.
  function figure_cut(file, figure) {
    if (figure !== 'both') return file[figure + '_cut'];
    const cuts = kChannels.map((c) => file[c + '_cut']).filter((cut) => cut !== null);
    return cuts.length ? Math.min.apply(null, cuts) : null;
  }

  // The steps the corpus table and charts give per file: to - from, in bits per value (below 0:
  // bits saved), for each channel and both (figures: those the step has). R3 → R4 is what the
  // whole-file fit costs (with what a refit must send), R4 → R5 what the one static model costs,
  // R5 → the reference coder what the scheme's form still misses. The two overheads are what
  // R3's ideal cost loses to the coder and what the bit-position model costs over the values' own
  // entropy: both 0 or more. `needs` says what a document must hold for the step's figures.
  const kSteps = [
    {key: 'r0_r1', name: 'R0\u2192R1', from: 'R0', to: 'R1', buys: 'prediction within the channel'},
    {key: 'r1_r2', name: 'R1\u2192R2', from: 'R1', to: 'R2', buys: 'the other channel\'s past'},
    {key: 'r2_r3', name: 'R2\u2192R3', from: 'R2', to: 'R3', buys: 'the other channel\'s present',
     lead_note: 'the lead channel\'s: its share of the one model, its predictor being R2\'s; ' +
                'both channels\': the rung\'s real effect'},
    {key: 'r3_r4', name: 'R3\u2192R4', from: 'R3', to: 'R4', buys: 'the whole-file fit\'s cost',
     per_segment: true},
    {key: 'r4_r5', name: 'R4\u2192R5', from: 'R4', to: 'R5', buys: 'the static model\'s cost',
     per_segment: true, needs: 'R5'},
    {key: 'r5_reference', name: 'R5\u2192reference', from: 'R5', to: 'reference',
     buys: 'what the scheme\'s form still misses', per_segment: true, needs: 'reference',
     figures: ['both']},
    {key: 'coder', name: 'coder overhead', from: 'R3', to: 'coded',
     buys: 'as coded, over the ideal cost'},
    {key: 'model', name: 'model overhead', from: 'entropy', to: 'R3',
     buys: 'the ideal cost, over the entropy'},
  ];

  // Whether a document has what a step needs: R5, the reference coder.
  function has_step(explanation, step) {
    if (step.needs === 'R5') return explanation.per_segment && has_rung(explanation, 'R5');
    if (step.needs === 'reference') {
      return Boolean(explanation.reference) && explanation.per_segment &&
             has_rung(explanation, 'R5');
    }
    return !step.per_segment || explanation.per_segment;
  }

  function step_figures(step) {
    return step.figures || kFigures;
  }

  // The steps a corpus shows (those any of its files has) and the figures of each (both
  // channels' only where a file has them).
  // The reference coder's step is named by the coder where every file that has one has the same.
  function corpus_steps(explanations) {
    const both = explanations.some((e) => e.both);
    const coders = new Set(explanations.filter((e) => e.reference)
                                       .map((e) => reference_name(e.reference)));
    return kSteps.filter((step) => !step.needs || explanations.some((e) => has_step(e, step)))
                 .map((step) => Object.assign({}, step, {
                   figures: step_figures(step).filter((f) => f !== 'both' || both)},
                   step.needs === 'reference' && coders.size === 1 ?
                   {name: 'R5\u2192' + Array.from(coders)[0]} : {}))
                 .filter((step) => step.figures.length > 0);
  }

  // The corpus table's figures of a file: figure_step for each step and figure (lead_r0_r1,
  // both_r5_reference), null without the figures.
  function step_fields(explanation) {
    const fields = {};
    for (const step of kSteps) {
      for (const figure of step_figures(step)) {
        const found = explanation && has_step(explanation, step) ?
                      change(explanation, figure, step.from, step.to) : null;
        fields[figure + '_' + step.key] = found === null ? null : found.bits;
      }
    }
    return fields;
  }

  // The corpus table's columns of the steps the files have: a group per step, a column per
  // figure. A cut channel's coder overhead is marked, and sorts after the comparable ones (cut).
  function step_columns(files) {
    const columns = [];
    for (const step of corpus_steps(files.filter((f) => f.explain).map((f) => f.explain))) {
      for (const figure of step.figures) {
        const key = figure + '_' + step.key;
        const cut = (f) => f[key] !== null && not_comparable(step, figure_cut(f, figure));
        columns.push({
          key: key, label: figure === 'both' ? 'both' : figure, group: step.name,
          numeric: true, cut: cut,
          group_title: step.name + ': ' + step.buys + ', in bits per value (' + step.to +
                       ' \u2212 ' + step.from + '; below 0: saved' +
                       (step.lead_note ? '; ' + step.lead_note : '') + ')',
          cell: (f) => (cut(f) ? {text: 'cut at frame ' + figure_cut(f, figure),
                                  title: fixed(f[key], 6) + ', over the values before the cut ' +
                                         'against the ideal cost of them all: not comparable'} :
                                 {text: fixed(f[key], 6), title: f[key] === null ? '' :
                                                                 String(f[key])}),
        });
      }
    }
    return columns;
  }

  // What the step to a stage buys for a figure (a channel or both), as its ladder says it
  // (compact: without the step's name and unit), with the coefficients the rung left unsolved.
  function ladder_step_text(file, figure, stage, compact) {
    const explanation = file.explain;
    const cut = figure_cut(file, figure);
    if (stage.key === 'coded' && cut !== null) {
      return (compact ? '' : stage.step + ': ') + 'not comparable, coded only up to frame ' + cut;
    }
    if (stage.key === 'reference' && figure !== 'both') {
      return (compact ? '' : stage.step + ': ') + 'both channels only, coded together';
    }
    const step = change(explanation, figure, stage.from, stage.to || stage.key);
    let text = compact ? step_text('', step).replace(' bits/value', '').trim() :
                         step_text(stage.step, step);
    // The lead channel's predictor is the same on R2 and R3: its step is its share of the
    // model both channels count.
    if (stage.key === 'R3' && figure === 'lead' && step !== null) {
      text += compact ? ', share of the model' : ': its share of the one model';
    }
    const unsolved = unsolved_count(explanation, figure, stage.key);
    if (unsolved > 0) text += '; ' + unsolved + ' unsolved';
    return text;
  }

  // What a rung left unsolved or could not count, what R4 and R5 send, and what the reference
  // coder is, in words. A value out of the model's range in either channel leaves the rung
  // without figures in both: their one model is counted over both channels' values; the note
  // says which channel failed and why the other has none.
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
      notes.unshift('Coefficients the solver left unsolved (R0 to R3: their predictions are 0, ' +
                    'so the figure is that of the raw samples; R4 and R5, summed over the ' +
                    'segments: counted as 0): ' + unsolved.join(', ') + '.');
    }
    const sent = kChannels.map((c) => explanation[c].rungs[4])
                          .filter((rung) => rung && rung.coefficient_bits !== undefined);
    if (explanation.per_segment && sent.length === 2) {
      notes.push('R4 and R5 send each coefficient a segment\'s solve left solved, 64 bits each ' +
                 '(the exact double): lead ' + sent[0].coefficient_bits + ' bits, follow ' +
                 sent[1].coefficient_bits + ' bits, in their figures.' +
                 (explanation.lead.r4_residuals ?
                  ' R4\'s residuals alone, without them, are no code length (the table\'s "R4 ' +
                  'residuals").' : ''));
    }
    const reference = explanation.reference;
    if (reference) {
      notes.push(reference_name(reference) + ': the same frames coded by ' +
                 reference_library(reference) + ' (' + reference.vendor + '), ' +
                 reference.bytes + ' bytes of frames for both channels together; a reference ' +
                 'beside the scheme, whose figure depends on the library\'s version and build.');
    }
    return notes;
  }

  // ---- A file's ladder: Chart.js ----

  // Both channels' bars: hatched, so that they read apart from either channel's in black and
  // white too.
  function hatch() {
    const tile = document.createElement('canvas');
    tile.width = 8;
    tile.height = 8;
    const ctx = tile.getContext('2d');
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, 8, 8);
    ctx.strokeStyle = colours.other;
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.moveTo(0, 8);
    ctx.lineTo(8, 0);
    ctx.moveTo(-2, 2);
    ctx.lineTo(2, -2);
    ctx.moveTo(6, 10);
    ctx.lineTo(10, 6);
    ctx.stroke();
    return tile.getContext('2d').createPattern(tile, 'repeat');
  }

  // The figures a ladder draws: both channels' where the document has them.
  function ladder_figures(explanation) {
    return explanation.both || explanation.reference ? kFigures : kChannels;
  }

  // The ladder as bars, one group per stage (lead filled, follow outlined, both channels
  // hatched), and beside each group, on a right axis of its own, what the step to it buys, a
  // line per figure after its bar's symbol; compact: without the step's name and unit, for a
  // narrow chart. kind: 'ladder' (a file's), 'compare-ladder' or 'corpus-ladder' (the corpus's,
  // of a record of the corpus's pooled figures).
  function ladder_chart(parent, file, kind, title, compact) {
    const explanation = file.explain;
    const stages = shown_stages(explanation);
    const figures = ladder_figures(explanation);
    const canvas = chart_canvas(parent, 'ladder-box' + (figures.length > 2 ? ' with-both' : ''),
                                title);
    const steps = stages.map((stage) => figures.map(function (figure) {
      if (!stage.from) return '';
      return kSymbols[figure] + ' ' + ladder_step_text(file, figure, stage, compact);
    }));
    // A cut channel's coded figure covers only the values before its cut: no bar.
    const bar = (figure, stage) => (stage.key === 'coded' && figure_cut(file, figure) !== null ?
                                    null : stage_value(explanation, figure, stage.key));
    const names = stages.map((s) => [s.name, visible_text(s.title)]);
    const datasets = [
      {label: 'lead channel (filled bars, \u25A0)',
       data: stages.map((s) => bar('lead', s)),
       backgroundColor: colours.lead, borderColor: colours.lead, borderWidth: 1},
      {label: 'follow channel (outlined bars, \u25A1)',
       data: stages.map((s) => bar('follow', s)),
       backgroundColor: 'rgba(255, 255, 255, 0.6)', borderColor: colours.follow,
       borderWidth: 2},
    ];
    if (figures.length > 2) {
      datasets.push({label: 'both channels (hatched bars, \u25A8)',
                     data: stages.map((s) => bar('both', s)),
                     backgroundColor: hatch(), borderColor: colours.other, borderWidth: 1.5});
    }
    const top = Math.max(16, ...datasets.flatMap((d) => d.data).filter((v) => v !== null));
    const chart = new Chart(canvas, {
      type: 'bar',
      data: {labels: names, datasets: datasets},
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
          x: {min: 0, max: top > 16 ? undefined : 16,
              title: {display: true, text: 'bits per value (16: the raw size)'}},
          // Every stage named, however little room: Chart.js would skip some.
          y: {title: {display: true, text: 'stage of the scheme'}, afterFit: fit_to_labels(names),
              ticks: {autoSkip: false}},
          steps: {type: 'category', axis: 'y', position: 'right', labels: steps, offset: true,
                  ticks: {autoSkip: false},
                  grid: {drawOnChartArea: false}, afterFit: fit_to_labels(steps),
                  title: {display: true, text: compact ? 'the step to it: bits per value (%)' :
                                                         'what the step to it buys'}},
        },
      },
    });
    drawn.push(Object.assign({file: kind === 'ladder' ? file.index : null, kind: kind,
                              library: 'Chart.js', chart: chart, steps: steps,
                              stages: stages.map((s) => s.key)},
                             kind === 'compare-ladder' ? {compared: [file.index]} : {}));
    return chart;
  }

  // The ladder's table: a row per stage (and R4's residuals alone after R4), each figure's bits
  // per value and the step to it, and the coefficients each rung left unsolved.
  function ladder_rows(file) {
    const explanation = file.explain;
    const figures = ladder_figures(explanation);
    const rows = [];
    for (const stage of shown_stages(explanation)) {
      const cells = [stage.name + ' ' + stage.title];
      for (const figure of figures) {
        cells.push(fixed(stage_value(explanation, figure, stage.key), 6));
        cells.push(stage.from ? ladder_step_text(file, figure, stage) : '');
      }
      const unsolved = kChannels.map((c) => unsolved_count(explanation, c, stage.key));
      cells.push(unsolved.some((n) => n > 0) ? 'lead ' + unsolved[0] + ', follow ' + unsolved[1] :
                                                '');
      rows.push(cells);
      if (stage.key === 'R4' && explanation.lead.r4_residuals) {
        const alone = ['R4 residuals alone, without the coefficients: no code length'];
        for (const figure of figures) {
          alone.push(fixed(stage_value(explanation, figure, 'r4_residuals'), 6), '');
        }
        alone.push('');
        rows.push(alone);
      }
    }
    return rows;
  }

  function ladder_header(explanation) {
    const header = ['stage'];
    for (const figure of ladder_figures(explanation)) {
      const words = kFigureWords[figure];
      header.push(words + ' bits per value', words + ': the step to it');
    }
    header.push('unsolved coefficients');
    return header;
  }

  function draw_ladder(parent, file) {
    const explanation = file.explain;
    const both = ladder_figures(explanation).length > 2;
    parent.append(el('p', {'class': 'hint',
                           text: 'Each bar is what the values cost, in bits per value, under one ' +
                                 'stage of the scheme, top to bottom: the raw 16 bits, R0 to R3 ' +
                                 '(and R4 and R5, which send 64 bits for each coefficient they ' +
                                 'fit) each under its own model, ' +
                                 (explanation.reference ? 'the reference coder, ' : '') +
                                 'then R3 as the coder wrote it and the entropy of its values. ' +
                                 'Filled bars are the lead channel, outlined the follow' +
                                 (both ? ', hatched both channels together' : '') + '; on the ' +
                                 'right, what the step to each stage changes (below 0: bits ' +
                                 'saved), in bits per value and per cent of the stage it comes ' +
                                 'from, the lead channel\'s (\u25A0) over the follow channel\'s ' +
                                 '(\u25A1)' + (both ? ' and both channels\' (\u25A8)' : '') +
                                 '; for the last two, the coder\'s overhead over R3 ideal and ' +
                                 'the model\'s over the entropy. The lead channel\'s R2\u2192R3 ' +
                                 'is its share of the one model (its predictor is the same on ' +
                                 'both rungs)' + (both ? ': the both-channels step is the ' +
                                                  'rung\'s real effect' : '') + '.'}));
    ladder_chart(parent, file, 'ladder', 'The ladder: what each stage of the scheme buys');
    details_table(parent, 'The ladder as a table', ladder_header(explanation), ladder_rows(file));
    for (const note of ladder_notes(explanation)) {
      parent.append(el('p', {'class': 'note', text: note}));
    }
  }

  page.ladder = {
    kChannels: kChannels,
    kFigures: kFigures,
    kFigureWords: kFigureWords,
    kStages: kStages,
    kSteps: kSteps,
    reference_name: reference_name,
    reference_library: reference_library,
    shown_stages: shown_stages,
    stage_value: stage_value,
    unsolved_count: unsolved_count,
    change: change,
    step_text: step_text,
    not_comparable: not_comparable,
    figure_cut: figure_cut,
    has_step: has_step,
    corpus_steps: corpus_steps,
    step_fields: step_fields,
    step_columns: step_columns,
    ladder_step_text: ladder_step_text,
    ladder_notes: ladder_notes,
    ladder_header: ladder_header,
    ladder_rows: ladder_rows,
    ladder_chart: ladder_chart,
    draw_ladder: draw_ladder,
  };
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
