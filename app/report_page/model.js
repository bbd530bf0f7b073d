// model.js - a file's model and predictors (Chart.js): the 24 bit positions of the model, and
// each channel's predictor, its coefficients by lag; each as a table too, every number exactly
// as --analyze gives it.
(function (page) {
  'use strict';

  const {exact} = page.format;
  const {el, details_table} = page.dom;
  const {colours, dashes} = page.style;
  const {drawn, chart_canvas} = page.charts;

  function draw_model(parent, file) {
    const model = file.analysis.model;
    const positions = model.map((entry, position) => String(position));
    const canvas = chart_canvas(parent, 'model-box', 'The model\'s 24 bit positions');
    const chart = new Chart(canvas, {
      type: 'bar',
      data: {
        labels: positions,
        datasets: [
          {label: 'visits (filled bars)', data: model.map((e) => e.visits), yAxisID: 'count',
           backgroundColor: colours.lead, borderColor: colours.lead, borderWidth: 1, order: 2},
          {label: 'stops (outlined bars)', data: model.map((e) => e.stops), yAxisID: 'count',
           backgroundColor: 'rgba(255, 255, 255, 0.6)', borderColor: colours.follow,
           borderWidth: 2, order: 1},
          {type: 'line', label: 'bit probability (dashed line, circles, right axis)',
           data: model.map((e) => e.bit_probability), yAxisID: 'probability',
           borderColor: colours.grey, backgroundColor: colours.grey, borderDash: dashes.dashed,
           pointStyle: 'circle', pointRadius: 3, borderWidth: 1.5, order: 0},
        ],
      },
      options: {
        plugins: {
          title: {display: true,
                  text: 'Values that reached (visits) and ended at (stops) each position, and ' +
                        'the probability given to each bit symbol there'},
          // In the datasets' order; the line is drawn over the bars all the same.
          legend: {labels: {sort: (a, b) => a.datasetIndex - b.datasetIndex}},
        },
        scales: {
          x: {title: {display: true, text: 'position in a value\'s code (0 first)'}},
          count: {type: 'logarithmic', position: 'left',
                  title: {display: true, text: 'values (log scale)'}},
          probability: {position: 'right', min: 0, max: 0.5, grid: {drawOnChartArea: false},
                        title: {display: true, text: 'bit probability (each of 0 and 1)'}},
        },
      },
    });
    drawn.push({file: file.index, kind: 'model', library: 'Chart.js', chart: chart});
    details_table(parent, 'The model as a table', ['position', 'visits', 'stops', 'bit probability'],
                  model.map((e, position) => [String(position), String(e.visits),
                                              String(e.stops), String(e.bit_probability)]));
  }

  // The predictors' inputs in the order of their coefficients: lead t-1..t-4, follow t-1..t-4,
  // lead t-5..t-8, follow t-5..t-8, lead t-9..t-12, follow t-9..t-12, the constant term and (the
  // follow channel's only) the lead channel's current sample.
  function coefficient_index(from, lag) {
    const block = Math.floor((lag - 1) / 4);
    return block * 8 + (from === 'follow' ? 4 : 0) + (lag - 1) % 4;
  }
  const kLags = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12];

  function coefficient_name(index) {
    if (index === 24) return 'constant term';
    if (index === 25) return 'lead, same frame';
    const from = index % 8 < 4 ? 'lead' : 'follow';
    const lag = Math.floor(index / 8) * 4 + index % 4 + 1;
    return from + ', ' + lag + ' back';
  }

  function by_lag(coefficients, from) {
    return kLags.map(function (lag) {
      if (lag === 0) return from === 'lead' && coefficients.length > 25 ? coefficients[25].value : null;
      return coefficients[coefficient_index(from, lag)].value;
    });
  }

  function draw_coefficients(parent, file) {
    const a = file.analysis;
    const boxes = el('div', {'class': 'coefficient-boxes'});
    parent.append(boxes);
    for (const channel of ['lead', 'follow']) {
      const coefficients = a[channel].coefficients;
      const canvas = chart_canvas(boxes, 'coefficient-box',
                                  'The ' + channel + ' channel\'s predictor by lag');
      const chart = new Chart(canvas, {
        type: 'line',
        data: {
          labels: kLags.map(String),
          datasets: [
            {label: 'the lead channel\'s samples (solid line, circles)',
             data: by_lag(coefficients, 'lead'), borderColor: colours.lead,
             backgroundColor: colours.lead, pointStyle: 'circle', pointRadius: 4, borderWidth: 2},
            {label: 'the follow channel\'s samples (dashed line, triangles)',
             data: by_lag(coefficients, 'follow'), borderColor: colours.follow,
             backgroundColor: colours.follow, pointStyle: 'triangle', pointRadius: 5,
             borderDash: dashes.dashed, borderWidth: 2},
          ],
        },
        options: {
          plugins: {
            title: {display: true,
                    text: 'The ' + channel + ' channel\'s predictor: constant term ' +
                          exact(coefficients[24])},
            legend: {labels: {usePointStyle: true}},
          },
          scales: {
            x: {title: {display: true, text: 'lag (samples back; 0: the same frame)'}},
            y: {title: {display: true, text: 'coefficient (weight, no unit)'}},
          },
        },
      });
      drawn.push({file: file.index, kind: channel + '-coefficients', library: 'Chart.js',
                  chart: chart});
    }
    const rows = a.follow.coefficients.map(function (coefficient, index) {
      const lead = index < a.lead.coefficients.length ? exact(a.lead.coefficients[index]) :
                                                         'not an input';
      return [coefficient_name(index), lead, exact(coefficient)];
    });
    details_table(parent, 'The coefficients as a table',
                  ['input', 'lead channel\'s predictor', 'follow channel\'s predictor'], rows);
    if (a.lead.defect || a.follow.defect) {
      parent.append(el('p', {'class': 'note',
                             text: 'Unsolved coefficients (NaN) are left out of the charts: the ' +
                                   'lead channel has ' + a.lead.defect + ', the follow channel ' +
                                   a.follow.defect + '.'}));
    }
  }

  page.model = {
    coefficient_index: coefficient_index,
    coefficient_name: coefficient_name,
    by_lag: by_lag,
    draw_model: draw_model,
    draw_coefficients: draw_coefficients,
  };
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
