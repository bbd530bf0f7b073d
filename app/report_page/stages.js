// stages.js - what each stage of the ladder buys across the corpus (files measured with
// --explain): a chart per step, a mark per file and figure (each channel and both) standing over
// the file's number, and the gap summed over the corpus: the ladder of every file's values
// pooled.
(function (page) {
  'use strict';

  const {fixed, visible_text} = page.format;
  const {el, verbatim, details_table} = page.dom;
  const {colours, dashes} = page.style;
  const {drawn, chart_canvas, labels_with_dashes, to_section} = page.charts;
  const {kFigureWords, corpus_steps, not_comparable, figure_cut, ladder_chart, ladder_header,
         ladder_rows, ladder_notes} = page.ladder;

  const kFigureMarks = {
    lead: {style: 'circle', words: 'circles', offset: -0.22, colour: colours.lead},
    follow: {style: 'triangle', words: 'triangles', offset: 0, colour: colours.follow},
    both: {style: 'rect', words: 'squares', offset: 0.22, colour: colours.other},
  };

  // The marks of a step's chart: for each figure, a point per file at x = its place among the
  // files (plus the figure's offset) and y = its step; none where a file has no figure or a
  // channel cut short has no coder overhead to compare.
  function stage_points(step, explained) {
    return step.figures.map((figure) => ({
      figure: figure,
      points: explained.map((f, k) => ({x: k + kFigureMarks[figure].offset,
                                        y: f[figure + '_' + step.key], file: f,
                                        channel: figure}))
                       .filter((point) => point.y !== null &&
                                          !not_comparable(step, figure_cut(point.file, figure))),
    }));
  }

  // One chart per step: a mark per file and figure (lead circles, follow triangles, both
  // squares) over the file's number on the horizontal axis, so that every mark is named by the
  // axis and the key beneath the charts.
  function stage_chart(parent, step, explained) {
    const canvas = chart_canvas(parent, 'stage-box', step.name + ': ' + step.buys);
    const datasets = stage_points(step, explained).map(({figure, points}) => ({
      label: kFigureWords[figure] + ' (' + kFigureMarks[figure].words + ')',
      data: points,
      pointStyle: kFigureMarks[figure].style,
      pointRadius: 5,
      pointHoverRadius: 7,
      borderWidth: 1.5,
      borderColor: kFigureMarks[figure].colour,
      backgroundColor: kFigureMarks[figure].colour + '66',
    }));
    const last = explained.length - 0.5;
    datasets.push({label: 'no change (dashed line)', data: [{x: -0.5, y: 0}, {x: last, y: 0}],
                   showLine: true, pointRadius: 0, pointHoverRadius: 0, pointStyle: 'line',
                   borderDash: dashes.dashed, borderWidth: 1, borderColor: colours.grey,
                   backgroundColor: colours.grey});
    const chart = new Chart(canvas, {
      type: 'scatter',
      data: {datasets: datasets},
      options: {
        plugins: {
          title: {display: true, text: [step.name, step.buys]},
          legend: {labels: {usePointStyle: true, generateLabels: labels_with_dashes}},
          tooltip: {
            filter: (item) => item.raw.file !== undefined,
            callbacks: {
              label: (item) => (item.raw.file.index + 1) + '. ' +
                               visible_text(item.raw.file.file) + ', ' +
                               kFigureWords[item.raw.channel] + ': ' + fixed(item.raw.y, 6) +
                               ' bits per value',
            },
          },
        },
        scales: {
          x: {min: -0.5, max: last, grid: {display: false},
              title: {display: true, text: 'file (its number in the table)'},
              afterBuildTicks: (axis) => { axis.ticks = explained.map((f, k) => ({value: k})); },
              ticks: {autoSkip: false, maxRotation: 0,
                      callback: (value) => String(explained[value].index + 1)}},
          y: {title: {display: true, text: 'bits per value (' + step.to + ' \u2212 ' +
                                           step.from + ')'}},
        },
        onClick: to_section,
      },
    });
    drawn.push({file: null, kind: 'stage', step: step.key, figures: step.figures,
                library: 'Chart.js', chart: chart});
  }

  // ---- The gap summed over the corpus ----

  // Every file's figure pooled: the bits of all its values over all their number, for each
  // stage and figure, where every file measured with --explain has that figure (else null: a
  // pooled figure without a file's values would compare with none). Each channel's rungs and
  // entropy count its values 1 .. n-1, as coded its coded values, both channels twice as many,
  // the reference coder 2n values a file; R4 and R5 where every file has the figures per
  // segment, the reference where every file has it. A file's record of it (explain, no cuts).
  function pooled_record(files) {
    const explained = files.filter((f) => f.explain);
    const count = explained.length;
    const first = explained[0].explain;
    const per_segment = explained.every((f) => f.explain.per_segment);
    const rungs = Math.min(...explained.map((f) => f.explain.lead.rungs.length));
    const with_both = explained.every((f) => f.explain.both);
    // The pooled figure of values(file) values at value(file) bits each, or null.
    function pool(value, values) {
      let bits = 0;
      let total = 0;
      for (const file of explained) {
        const v = value(file);
        if (v === null || v === undefined) return null;
        bits += v * values(file);
        total += values(file);
      }
      return total > 0 ? bits / total : null;
    }
    const rung_values = (f) => f.analysis.frames - 1;
    const channel = function (name) {
      return {
        rungs: first.lead.rungs.slice(0, rungs).map((rung, r) => ({
          rung: rung.rung, title: rung.title,
          ideal_bits_per_value: pool((f) => f.explain[name].rungs[r].ideal_bits_per_value,
                                     rung_values),
          unsolved: explained.reduce((n, f) => n + f.explain[name].rungs[r].unsolved, 0),
          out_of_range_index: null})),
        coded_bits_per_value: explained.some((f) => f[name + '_cut'] !== null) ? null :
            pool((f) => f.explain[name].coded_bits_per_value,
                 (f) => f.analysis[name].coded_values),
        entropy_bits_per_value: pool((f) => f.explain[name].entropy_bits_per_value, rung_values),
        r4_residuals: explained.every((f) => f.explain[name].r4_residuals) ?
            {ideal_bits_per_value: pool((f) => f.explain[name].r4_residuals.ideal_bits_per_value,
                                        rung_values)} : undefined,
      };
    };
    const both_values = (f) => 2 * (f.analysis.frames - 1);
    const both = with_both ? {
      rungs: first.both.rungs.slice(0, rungs).map((rung, r) => ({
        rung: rung.rung, title: rung.title,
        ideal_bits_per_value: pool((f) => f.explain.both.rungs[r].ideal_bits_per_value,
                                   both_values)})),
      r4_residuals: {ideal_bits_per_value: pool((f) => f.explain.both.r4_residuals &&
                                                f.explain.both.r4_residuals.ideal_bits_per_value,
                                                both_values)},
      coded: {bits_per_value: explained.some((f) => f.lead_cut !== null || f.follow_cut !== null) ?
              null : pool((f) => f.explain.both.coded.bits_per_value,
                          (f) => f.analysis.lead.coded_values + f.analysis.follow.coded_values)},
      entropy: {bits_per_value: pool((f) => f.explain.both.entropy.bits_per_value, both_values)},
    } : null;
    const references = explained.map((f) => f.explain.reference);
    const same_coder = references.every((r) => r && r.coder === references[0].coder &&
                                                r.setting === references[0].setting &&
                                                r.version === references[0].version);
    const reference = same_coder ? Object.assign({}, references[0], {
      bytes: references.reduce((n, r) => n + r.bytes, 0),
      bits_per_value: 8 * references.reduce((n, r) => n + r.bytes, 0) /
                      explained.reduce((n, f) => n + 2 * f.analysis.frames, 0),
      segment_bits_per_value: null}) : null;
    return {index: null, file: count + ' recordings', lead_cut: null, follow_cut: null,
            explain: {per_segment: per_segment, lead: channel('lead'), follow: channel('follow'),
                      both: both, reference: reference}};
  }

  function corpus_gap(parent, files) {
    const explained = files.filter((f) => f.explain);
    const pooled = pooled_record(files);
    parent.append(el('h3', {text: 'The gap across the corpus'}));
    parent.append(el('p', {'class': 'hint',
                           text: 'The ladder of the ' + explained.length + ' recordings ' +
                                 'measured with --explain, pooled: at each stage, the bits of ' +
                                 'all their values over all their number, so that a long ' +
                                 'recording weighs as much as its values. ' +
                                 (pooled.explain.reference ?
                                  'The reference coder\'s bytes are summed over the files.' :
                                  'A reference coder where every file has the same one.')}));
    ladder_chart(parent, pooled, 'corpus-ladder', 'The corpus\'s ladder: what each stage buys, ' +
                                                  'all its values pooled');
    details_table(parent, 'The corpus\'s ladder as a table', ladder_header(pooled.explain),
                  ladder_rows(pooled));
    const cut = explained.filter((f) => f.lead_cut !== null || f.follow_cut !== null);
    if (cut.length) {
      parent.append(el('p', {'class': 'note',
                             text: 'A channel cut short (' +
                                   cut.map((f) => f.index + 1).join(', ') + ') was coded only up ' +
                                   'to its cut: the corpus has no figure as coded.'}));
    }
    for (const note of ladder_notes(pooled.explain).filter((n) => n.startsWith('Coefficients'))) {
      parent.append(el('p', {'class': 'note', text: note}));
    }
  }

  function stage_charts(parent, files) {
    const explained = files.filter((f) => f.explain);
    parent.append(el('h3', {text: 'What each stage buys, file by file'}));
    parent.append(el('p', {'class': 'hint',
                           text: 'One chart per step of the ladder, each on its own scale: for ' +
                                 'each file measured with --explain, over its number, a mark ' +
                                 'per channel (lead: circles, follow: triangles) and for both ' +
                                 'channels (squares), its change in bits per value (below the ' +
                                 'dashed line: bits saved; the overheads are what the coder and ' +
                                 'the model add; a channel cut short has no coder overhead to ' +
                                 'compare). Click a mark for its file.'}));
    const grid = el('div', {'class': 'stage-boxes'});
    parent.append(grid);
    for (const step of corpus_steps(explained.map((f) => f.explain))) {
      stage_chart(grid, step, explained);
    }
    const key = el('p', {'class': 'note stage-key'});
    key.append('The files, by number: ');
    explained.forEach(function (file, k) {
      if (k > 0) key.append('; ');
      key.append(verbatim('span', (file.index + 1) + '. ' + file.file));
    });
    key.append('.');
    parent.append(key);
    if (explained.length > 1) corpus_gap(parent, files);
  }

  page.stages = {stage_points: stage_points, pooled_record: pooled_record,
                 stage_charts: stage_charts};
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
