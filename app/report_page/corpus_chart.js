// corpus_chart.js - the corpus's chart: lead against follow ratio, one point per recording (a
// click on a point leads to its section), a channel cut short in a shaded band of its own after
// every ratio it cannot be compared with.
(function (page) {
  'use strict';

  const {visible_text} = page.format;
  const {el} = page.dom;
  const {colours, dashes} = page.style;
  const {drawn, labels_with_dashes, to_section, plain_tick} = page.charts;

  const kStatusMarkers = [
    {status: 'ok', label: 'ok (circles)', style: 'circle', colour: colours.lead},
    {status: 'cut', label: 'a channel cut short (triangles)', style: 'triangle',
     colour: colours.follow},
    {status: 'mismatch', label: 'mismatch (crosses)', style: 'crossRot', colour: colours.other},
  ];

  // An axis of ratios for the corpus chart: the comparable ratios' range and, when a channel was
  // cut, a band after all of them where its point stands (at cut_at, its tick labelled "cut").
  function ratio_axis(comparable, any_cut) {
    let low = comparable.length ? Math.min.apply(null, comparable) : 0;
    let high = comparable.length ? Math.max.apply(null, comparable) : 1;
    const span = high - low || Math.abs(high) / 10 || 0.1;
    if (!any_cut) return {low: low, high: high, cut_at: null};
    return {low: low, high: high, cut_at: high + span * 0.3, band_from: high + span * 0.15,
            max: high + span * 0.4};
  }

  // Chart.js options for a ratio axis: its range from 0 (a ratio is a cost), and the cut band's
  // tick.
  function ratio_scale(axis, title) {
    const scale = {min: 0, title: {display: true, text: title}};
    if (axis.cut_at === null) return scale;
    return Object.assign(scale, {
      max: axis.max,
      afterBuildTicks: function (built) {
        built.ticks = built.ticks.filter((tick) => tick.value < axis.band_from);
        built.ticks.push({value: axis.cut_at});
      },
      ticks: {
        callback: function (value, index, ticks) {
          if (value === axis.cut_at) return 'cut';
          return plain_tick(value, index, ticks.filter((tick) => tick.value !== axis.cut_at));
        },
      },
    });
  }

  // Shades the cut bands, so that their points are not read as ratios.
  const cut_band_plugin = {
    id: 'cutBands',
    beforeDatasetsDraw: function (chart, args, options) {
      const ctx = chart.ctx;
      const area = chart.chartArea;
      ctx.save();
      ctx.fillStyle = 'rgba(0, 0, 0, 0.07)';
      if (options.x !== null) {
        const from = chart.scales.x.getPixelForValue(options.x);
        ctx.fillRect(from, area.top, area.right - from, area.bottom - area.top);
      }
      if (options.y !== null) {
        const from = chart.scales.y.getPixelForValue(options.y);
        ctx.fillRect(area.left, area.top, area.right - area.left, from - area.top);
      }
      ctx.restore();
    },
  };

  function ratio_scatter(canvas, files) {
    const measured = files.filter((f) => f.analysis !== null);
    const comparable = (channel) => measured.filter((f) => f[channel + '_cut'] === null)
                                            .map((f) => f[channel + '_ratio']);
    const all = comparable('lead').concat(comparable('follow'));
    const x_axis = ratio_axis(all, measured.some((f) => f.lead_cut !== null));
    const y_axis = ratio_axis(all, measured.some((f) => f.follow_cut !== null));
    const datasets = kStatusMarkers.map(function (marker) {
      return {
        label: marker.label,
        data: measured.filter((f) => f.status === marker.status).map(function (f) {
          return {x: f.lead_cut === null ? f.lead_ratio : x_axis.cut_at,
                  y: f.follow_cut === null ? f.follow_ratio : y_axis.cut_at, file: f};
        }),
        pointStyle: marker.style,
        pointRadius: 7,
        pointHoverRadius: 9,
        borderWidth: 2,
        borderColor: marker.colour,
        backgroundColor: marker.colour + '66',
      };
    }).filter((dataset) => dataset.data.length > 0);
    if (all.length > 0) {
      const high = Math.max.apply(null, all);
      datasets.push({
        label: 'follow ratio = lead ratio (dashed line)',
        data: [{x: 0, y: 0}, {x: high, y: high}],
        showLine: true,
        pointRadius: 0,
        pointHoverRadius: 0,
        pointStyle: 'line',
        borderDash: dashes.dashed,
        borderWidth: 1.5,
        borderColor: colours.grey,
        backgroundColor: colours.grey,
      });
    }
    const ratio_words = function (file, channel) {
      const cut = file[channel + '_cut'];
      const text = file[channel + '_ratio_text'];
      return channel + ' ' + (cut === null ? text : 'cut at frame ' + cut + ' (ratio ' + text +
                                                    ', not comparable)');
    };
    const chart = new Chart(canvas, {
      type: 'scatter',
      data: {datasets: datasets},
      plugins: [cut_band_plugin],
      options: {
        plugins: {
          title: {display: true, text: 'Lead against follow ratio, one point per recording ' +
                                       '(click a point for its section)'},
          legend: {labels: {usePointStyle: true, generateLabels: labels_with_dashes}},
          tooltip: {
            filter: (item) => item.raw.file !== undefined,
            callbacks: {
              label: (item) => visible_text(item.raw.file.file) + ': ' +
                               ratio_words(item.raw.file, 'lead') + ', ' +
                               ratio_words(item.raw.file, 'follow'),
            },
          },
          cutBands: {x: x_axis.cut_at === null ? null : x_axis.band_from,
                     y: y_axis.cut_at === null ? null : y_axis.band_from},
        },
        scales: {
          x: ratio_scale(x_axis, 'lead ratio (coded size / raw size)'),
          y: ratio_scale(y_axis, 'follow ratio (coded size / raw size)'),
        },
        onHover: function (event, elements, chart) {
          const over = elements.some((e) => chart.data.datasets[e.datasetIndex].data[e.index].file);
          chart.canvas.style.cursor = over ? 'pointer' : 'default';
        },
        onClick: to_section,
      },
    });
    drawn.push({file: null, kind: 'scatter', library: 'Chart.js', chart: chart});
  }

  // The chart of the ratios, under the corpus table, and a note on its cut band where a channel
  // was cut short.
  function draw_ratio_chart(parent, files) {
    const canvas = el('canvas', {id: 'ratio-scatter', role: 'img',
                                 'aria-label': 'Lead against follow ratio, one point per recording'});
    parent.append(el('div', {'class': 'chart-box scatter-box'}, canvas));
    if (files.some((f) => f.lead_cut !== null || f.follow_cut !== null)) {
      parent.append(el('p', {'class': 'note',
                             text: 'A channel cut short stands in the shaded band marked "cut", ' +
                                   'after every ratio it cannot be compared with.'}));
    }
    ratio_scatter(canvas, files);
  }

  page.corpus_chart = {ratio_axis: ratio_axis, draw_ratio_chart: draw_ratio_chart};
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
