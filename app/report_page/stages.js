// stages.js - what each stage of the ladder buys across the corpus (files measured with
// --explain): a chart per step, a mark per file and channel.
(function (page) {
  'use strict';

  const {fixed, visible_text} = page.format;
  const {el} = page.dom;
  const {colours, dashes} = page.style;
  const {drawn, chart_canvas, labels_with_dashes, to_section} = page.charts;
  const {kChannels, kSteps, not_comparable} = page.ladder;

  // One chart per step: a mark per file and channel (lead circles, follow triangles), spread
  // across the channel's column so that files do not hide one another.
  function stage_chart(parent, step, explained) {
    const canvas = chart_canvas(parent, 'stage-box', step.name + ': ' + step.buys);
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
        onClick: to_section,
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

  page.stages = {stage_charts: stage_charts};
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
