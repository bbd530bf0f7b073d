// charts.js - what every chart shares: the list of the charts drawn, and the pieces the Chart.js
// charts are built of (a canvas in its box, legend items with their dashes, axes as wide as
// their labels, a click on a point that leads to its file). dygraphs' charts on the time axis
// have a file of their own (time_chart.js).
(function (page) {
  'use strict';

  const {tick_text} = page.format;
  const {el} = page.dom;

  // The charts as they are drawn, for whoever inspects the page (its browser test among them,
  // as window.stereoRatioReport.charts): {file: index, kind: 'scatter' | 'bits' | 'level' |
  // 'gain' | 'model' | 'lead-coefficients' | 'follow-coefficients' | 'ladder' | 'inter-channel' |
  // 'stage' | 'compare-bits' | 'compare-ladder', library: 'dygraphs' | 'Chart.js', chart, and
  // what more a kind says of itself}; the corpus's charts and the comparison's have file null.
  // A chart that is taken off the page (the comparison's, drawn again) leaves the list.
  const drawn = [];

  function chart_canvas(parent, box_class, label) {
    const canvas = el('canvas', {role: 'img', 'aria-label': label});
    parent.append(el('div', {'class': 'chart-box ' + box_class}, canvas));
    return canvas;
  }

  // Chart.js's legend items, each line's drawn with its dashes: with point styles, Chart.js
  // takes an item's dashes from its points, which have none.
  function labels_with_dashes(chart) {
    return Chart.defaults.plugins.legend.labels.generateLabels(chart).map(function (item) {
      const dash = chart.data.datasets[item.datasetIndex].borderDash;
      return dash ? Object.assign(item, {lineDash: dash}) : item;
    });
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

  // Chart.js's tick labels in plain digits with their step's decimals (format.tick_text), in
  // place of its own, which turns to "1.400000E-5" on a small scale: ticks.callback of every
  // linear axis.
  function plain_tick(value, index, ticks) {
    let step = 0;
    for (let i = 1; i < ticks.length; i += 1) {
      const gap = Math.abs(ticks[i].value - ticks[i - 1].value);
      if (gap > 0 && (step === 0 || gap < step)) step = gap;
    }
    return tick_text(value, step || Math.abs(value) || 1);
  }

  // Chart.js's onClick for a chart whose points name their file (point.file): a click on one
  // leads to the file's section.
  function to_section(event, elements, chart) {
    for (const element of elements) {
      const point = chart.data.datasets[element.datasetIndex].data[element.index];
      if (point.file) {
        window.location.hash = '#' + point.file.id;
        return;
      }
    }
  }

  page.charts = {
    drawn: drawn,
    chart_canvas: chart_canvas,
    labels_with_dashes: labels_with_dashes,
    fit_to_labels: fit_to_labels,
    plain_tick: plain_tick,
    to_section: to_section,
  };
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
