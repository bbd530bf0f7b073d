// page.js - the --report page's own script: tables from the data the tool wrote into the page,
// and the figures handed to the charting libraries (dygraphs for the timelines, Chart.js for the
// rest), which do all the drawing.
//
// The data (the element report-data) is {"tool", "version", "files": [entry, ...]}, an entry per
// file in the order of the arguments: {"row": the file's JSON Lines table row, "lead_ratio_text",
// "follow_ratio_text": the ratios as the tool prints them, "analysis": the --analyze document,
// null for a file that was not measured}. Every text from outside (a file's name, an error) goes
// into the page as text, never as markup.
(function () {
  'use strict';

  const data = JSON.parse(document.getElementById('report-data').textContent);
  // The charts as they are drawn, for whoever inspects the page (its browser test among them):
  // {file: index, kind: 'scatter' | 'bits' | 'level' | 'gain' | 'model' | 'lead-coefficients' |
  // 'follow-coefficients', library: 'dygraphs' | 'Chart.js', chart}.
  const drawn = [];
  window.stereoRatioReport = {data: data, charts: drawn};

  // Okabe and Ito's colours, told apart by most colour-blind readers; every series also has its
  // own dashes or markers, and its name says which.
  const kLeadColour = '#0072B2';
  const kFollowColour = '#D55E00';
  const kOtherColour = '#009E73';
  const kGreyColour = '#555555';

  Chart.defaults.animation = false;
  Chart.defaults.maintainAspectRatio = false;
  Chart.defaults.font.size = 13;
  Chart.defaults.color = '#1a1a1a';

  // ---- Small helpers: elements with text, numbers as text ----

  // An element with attributes ('text' sets its text) and children (nodes or strings, which
  // become text).
  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (name === 'text') {
        node.textContent = value;
      } else {
        node.setAttribute(name, value);
      }
    }
    for (const child of children) {
      if (child !== null && child !== undefined) node.append(child);
    }
    return node;
  }

  const kNone = '\u2014';  // an em dash where there is no figure

  function fixed(value, decimals) {
    return value === null || value === undefined ? kNone : value.toFixed(decimals);
  }

  // A coefficient ({value, bits}) as the shortest text that reads back to the same double; JSON
  // has no NaN or infinity, whose value is null and whose bits say which it was.
  function exact(coefficient) {
    if (coefficient.value !== null) return String(coefficient.value);
    if (coefficient.bits === '7ff0000000000000') return '+infinity';
    if (coefficient.bits === 'fff0000000000000') return '-infinity';
    return 'NaN (unsolved)';
  }

  function duration_text(seconds) {
    if (seconds === null) return kNone;
    if (seconds < 60) return seconds.toFixed(3) + ' s';
    const whole = Math.round(seconds);
    const hours = Math.floor(whole / 3600);
    const minutes = Math.floor(whole / 60) % 60;
    const rest = String(whole % 60).padStart(2, '0');
    return (hours > 0 ? hours + ':' + String(minutes).padStart(2, '0') : String(minutes)) + ':' +
           rest;
  }

  // ---- One record per file, from its entry ----

  const kStatusWords = {
    ok: 'ok: measured, both channels verified',
    cut: 'cut: a channel\'s coding ended early',
    mismatch: 'mismatch: a decoded value differed from the coded one',
    error: 'error: not measured',
  };

  // The table's figures are the row's, as the tool's tables print them.
  const files = data.files.map(function (entry, index) {
    const row = entry.row;
    return {
      index: index,
      id: 'file-' + (index + 1),
      file: row.file,
      status: row.status,
      error: row.error,
      analysis: entry.analysis,
      format: row.container,
      sample_rate: row.sample_rate,
      frames: row.frames,
      // An excerpt (--skip, --until): its first frame among the input's frames.
      first_frame: row.first_frame,
      input_frames: row.input_frames,
      duration: row.duration,
      lead_ratio: row.lead_ratio,
      follow_ratio: row.follow_ratio,
      lead_ratio_text: entry.lead_ratio_text,
      follow_ratio_text: entry.follow_ratio_text,
      lead_bits: row.lead_bits_per_value,
      follow_bits: row.follow_bits_per_value,
    };
  });

  const main = document.getElementById('report');
  document.getElementById('made-by').textContent =
      'Made by ' + data.tool + ' ' + data.version + '.';

  // ---- The corpus: a summary, the sortable table, the scatter of the ratios ----

  function summary_text() {
    const counts = {ok: 0, cut: 0, mismatch: 0, error: 0};
    for (const file of files) counts[file.status] += 1;
    const parts = [files.length + (files.length === 1 ? ' recording' : ' recordings')];
    parts.push(counts.ok + ' measured and verified');
    if (counts.cut) parts.push(counts.cut + ' with a channel cut short');
    if (counts.mismatch) parts.push(counts.mismatch + ' with a mismatch');
    if (counts.error) parts.push(counts.error + ' not measured');
    return parts.join(', ') + '.';
  }
  document.getElementById('summary').textContent = summary_text();
  document.title = files.length === 1 ? 'stereo-ratio report: ' + files[0].file :
                                        'stereo-ratio report: ' + files.length + ' recordings';

  const kColumns = [
    {key: 'index', label: '#', numeric: true, text: (f) => String(f.index + 1)},
    {key: 'file', label: 'File', link: true},
    {key: 'format', label: 'Format'},
    {key: 'duration', label: 'Duration', numeric: true, text: (f) => duration_text(f.duration)},
    {key: 'frames', label: 'Frames', numeric: true, text: (f) => frames_text(f)},
    {key: 'lead_ratio', label: 'Lead ratio', numeric: true, text: (f) => f.lead_ratio_text},
    {key: 'follow_ratio', label: 'Follow ratio', numeric: true, text: (f) => f.follow_ratio_text},
    // Six decimals, a tie up, as the tool's tables (toFixed rounds the exact value, ties up).
    {key: 'lead_bits', label: 'Lead bits per value', numeric: true,
     text: (f) => fixed(f.lead_bits, 6)},
    {key: 'follow_bits', label: 'Follow bits per value', numeric: true,
     text: (f) => fixed(f.follow_bits, 6)},
    {key: 'status', label: 'Status'},
    {key: 'error', label: 'Problem'},
  ];

  // The frames measured: their count, and for an excerpt which of the input's they are.
  function frames_text(file) {
    if (file.frames === null) return null;
    if (file.first_frame === 0 && file.frames === file.input_frames) return String(file.frames);
    return file.frames + ' (' + file.first_frame + '\u2013' + (file.first_frame + file.frames - 1) +
           ' of ' + file.input_frames + ')';
  }

  function corpus_table() {
    const table = el('table', {id: 'corpus-table'});
    const head_row = el('tr');
    const body = el('tbody');
    const rows = files.map(function (file) {
      const tr = el('tr', {'class': 'status-' + file.status, 'data-index': String(file.index)});
      for (const column of kColumns) {
        const value = file[column.key];
        let shown = column.text ? column.text(file) : value;
        // A missing figure is a dash; a missing problem is nothing at all.
        if (shown === null || shown === undefined) shown = column.key === 'error' ? '' : kNone;
        const td = el('td', {'class': column.numeric ? 'number' : '', 'data-column': column.key});
        if (column.link) {
          td.append(el('a', {href: '#' + file.id, text: String(shown)}));
        } else {
          td.textContent = String(shown);
        }
        if (column.numeric && typeof value === 'number') td.title = String(value);
        tr.append(td);
      }
      return tr;
    });
    let sorted_by = null;
    let ascending = true;
    kColumns.forEach(function (column) {
      const th = el('th', {'class': column.numeric ? 'number' : '', scope: 'col'});
      const button = el('button', {type: 'button', text: column.label,
                                   title: 'Sort by ' + column.label.toLowerCase()});
      button.addEventListener('click', function () {
        ascending = sorted_by === column.key ? !ascending : true;
        sorted_by = column.key;
        for (const other of head_row.children) other.removeAttribute('aria-sort');
        th.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
        const order = files.slice().sort(function (a, b) {
          const x = a[column.key];
          const y = b[column.key];
          // Files without the figure go last either way; equal ones keep the arguments' order.
          if (x === null || x === undefined) return y === null || y === undefined ? a.index - b.index : 1;
          if (y === null || y === undefined) return -1;
          const order = column.numeric ? x - y : String(x).localeCompare(String(y));
          return order !== 0 ? (ascending ? order : -order) : a.index - b.index;
        });
        for (const file of order) body.append(rows[file.index]);
      });
      th.append(button);
      head_row.append(th);
    });
    for (const row of rows) body.append(row);
    table.append(el('thead', null, head_row), body);
    return el('div', {'class': 'table-scroll'}, table);
  }

  const kStatusMarkers = [
    {status: 'ok', label: 'ok (circles)', style: 'circle', colour: kLeadColour},
    {status: 'cut', label: 'a channel cut short (triangles)', style: 'triangle',
     colour: kFollowColour},
    {status: 'mismatch', label: 'mismatch (crosses)', style: 'crossRot', colour: kOtherColour},
  ];

  function ratio_scatter(canvas) {
    const measured = files.filter((f) => f.analysis !== null);
    const datasets = kStatusMarkers.map(function (marker) {
      return {
        label: marker.label,
        data: measured.filter((f) => f.status === marker.status).map(function (f) {
          return {x: f.lead_ratio, y: f.follow_ratio, file: f};
        }),
        pointStyle: marker.style,
        pointRadius: 7,
        pointHoverRadius: 9,
        borderWidth: 2,
        borderColor: marker.colour,
        backgroundColor: marker.colour + '66',
      };
    }).filter((dataset) => dataset.data.length > 0);
    const ratios = measured.flatMap((f) => [f.lead_ratio, f.follow_ratio]);
    const low = Math.min.apply(null, ratios);
    const high = Math.max.apply(null, ratios);
    datasets.push({
      label: 'follow ratio = lead ratio (dashed line)',
      data: [{x: low, y: low}, {x: high, y: high}],
      showLine: true,
      pointRadius: 0,
      pointHoverRadius: 0,
      pointStyle: 'line',
      borderDash: [6, 4],
      borderWidth: 1.5,
      borderColor: kGreyColour,
      backgroundColor: kGreyColour,
    });
    const chart = new Chart(canvas, {
      type: 'scatter',
      data: {datasets: datasets},
      options: {
        plugins: {
          title: {display: true, text: 'Lead against follow ratio, one point per recording ' +
                                       '(click a point for its section)'},
          legend: {labels: {usePointStyle: true}},
          tooltip: {
            filter: (item) => item.raw.file !== undefined,
            callbacks: {
              label: (item) => item.raw.file.file + ': lead ' + item.raw.file.lead_ratio_text +
                               ', follow ' + item.raw.file.follow_ratio_text,
            },
          },
        },
        scales: {
          x: {title: {display: true, text: 'lead ratio (coded size / raw size)'}},
          y: {title: {display: true, text: 'follow ratio (coded size / raw size)'}},
        },
        onHover: function (event, elements, chart) {
          const over = elements.some((e) => chart.data.datasets[e.datasetIndex].data[e.index].file);
          chart.canvas.style.cursor = over ? 'pointer' : 'default';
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
    drawn.push({file: null, kind: 'scatter', library: 'Chart.js', chart: chart});
  }

  main.append(el('h2', {id: 'recordings', text: 'Recordings'}));
  main.append(el('p', {'class': 'hint', text: 'Click a column\'s heading to sort by it, again ' +
                                              'to reverse; a file\'s name leads to its section.'}));
  main.append(corpus_table());
  if (files.some((f) => f.analysis !== null) && files.length > 1) {
    const canvas = el('canvas', {id: 'ratio-scatter', role: 'img',
                                 'aria-label': 'Lead against follow ratio, one point per recording'});
    main.append(el('div', {'class': 'chart-box scatter-box'}, canvas));
    ratio_scatter(canvas);
  }

  // ---- One section per file ----

  function facts(file) {
    const a = file.analysis;
    const list = el('dl', {'class': 'facts'});
    function fact(term, value) {
      list.append(el('dt', {text: term}), el('dd', {text: value}));
    }
    fact('Status', kStatusWords[file.status]);
    if (!a) return list;
    const input = a.input;
    // libsndfile's description names the container itself ("WAV (Microsoft)"); raw input's
    // describes the layout.
    const description = input.format_description || '';
    const format = description.startsWith(input.format) ? description :
                   description ? input.format + ': ' + description : input.format;
    fact('Format', format + ', ' + input.encoding +
                   (input.converted_to_16_bit ? ' (measured after converting it to 16 bits)' : ''));
    fact('Sample rate', input.sample_rate ? input.sample_rate + ' Hz' : 'not given (raw input)');
    fact('Channels measured', 'follow: channel ' + input.follow_channel + ', lead: channel ' +
                              input.lead_channel + ' of ' + input.channels);
    fact('Duration', duration_text(file.duration) + ' (' + a.frames + ' frames)');
    if (a.frames !== a.input.frames) {
      fact('Excerpt', 'frames ' + a.first_frame + ' to ' + (a.first_frame + a.frames - 1) +
                      ' of the ' + a.input.frames + ', measured as a recording of their own');
    }
    for (const name of ['lead', 'follow']) {
      const channel = a[name];
      const capital = name === 'lead' ? 'Lead' : 'Follow';
      fact(capital + ' channel', 'ratio ' + file[name + '_ratio_text'] + ', ' +
                                 fixed(channel.bits_per_value, 6) + ' bits per value, ' +
                                 channel.stream_bytes + ' bytes coded, ' + channel.coded_values +
                                 ' values coded, ' + channel.verified + ' verified' +
                                 (channel.defect ? ', ' + channel.defect + ' unsolved unknowns' : ''));
    }
    return list;
  }

  // Each section's charts are drawn when it comes near the screen (or the page is printed), so
  // that a corpus of hundreds of files opens at once.
  const pending = new Map();
  const observer = new IntersectionObserver(function (entries) {
    for (const entry of entries) {
      if (entry.isIntersecting) draw_section(entry.target);
    }
  }, {rootMargin: '400px 0px'});

  function draw_section(section) {
    const draw = pending.get(section);
    if (!draw) return;
    pending.delete(section);
    observer.unobserve(section);
    draw();
  }

  window.addEventListener('beforeprint', function () {
    for (const section of Array.from(pending.keys())) draw_section(section);
    for (const entry of drawn) entry.chart.resize();
  });

  for (const file of files) {
    const section = el('section', {id: file.id, 'class': 'recording status-' + file.status});
    section.append(el('h2', {text: (file.index + 1) + '. ' + file.file}));
    section.append(facts(file));
    if (file.error) section.append(el('p', {'class': 'problem', text: file.error}));
    main.append(section);
    if (!file.analysis) continue;
    const timeline = el('div', {'class': 'timeline'});
    const model = el('div');
    const coefficients = el('div');
    section.append(el('h3', {text: 'Timeline'}), timeline,
                   el('h3', {text: 'The model: 24 bit positions'}), model,
                   el('h3', {text: 'The predictors\' coefficients by lag'}), coefficients);
    pending.set(section, function () {
      draw_timeline(timeline, file);
      draw_model(model, file);
      draw_coefficients(coefficients, file);
    });
    observer.observe(section);
  }

  // ---- A file's timeline: three dygraphs on one time axis, zoomed together ----

  function time_label(file, timeline) {
    if (file.sample_rate) return 'time (s)';
    return 'time (s, at ' + timeline.sample_rate + ' frames a second: raw input gives no rate)';
  }

  // Where a channel's figures end: at its cut (the index its coding stopped at), or with the
  // recording; counted from the input's start, as the timeline's frames are.
  function channel_end(file, channel) {
    const coded = file.analysis[channel].coded_values;
    return file.first_frame + (coded < file.frames - 1 ? coded + 1 : file.frames);
  }

  // Rows [time, value...], one at each segment's start, and one where each channel's figures end
  // (its cut, or the recording's end), where a step plot draws its last step to. A column is a
  // figure for the whole file (a number, or null), or a channel's per-segment array {values,
  // channel}: null from the channel's end on, and where a figure is null (not finite: silence in
  // dBFS).
  function timeline_rows(file, timeline, columns) {
    const starts = timeline.first_frame;
    const count = starts.length;
    const frames = new Set(starts);
    const end = file.first_frame + file.frames;
    frames.add(Math.min(starts[count - 1] + timeline.segment_frames, end));
    for (const channel of ['lead', 'follow']) frames.add(channel_end(file, channel));
    const rows = [];
    let segment = 0;
    for (const frame of Array.from(frames).sort((a, b) => a - b)) {
      while (segment + 1 < count && starts[segment + 1] <= frame) segment += 1;
      const row = [frame / timeline.sample_rate];
      for (const column of columns) {
        if (column === null || typeof column === 'number') {
          row.push(column);
        } else {
          const shown = frame < channel_end(file, column.channel) &&
                        segment < column.values.length;
          row.push(shown ? column.values[segment] : null);
        }
      }
      rows.push(row);
    }
    return rows;
  }

  function legend_box(parent) {
    const box = el('div', {'class': 'timeline-legend'});
    parent.append(box);
    return box;
  }

  function dygraph(parent, kind, file, rows, options) {
    const box = el('div', {'class': 'timeline-chart' + (options.showRangeSelector ? ' with-range' : ''),
                           role: 'img', 'aria-label': options.title});
    parent.append(box);
    const base = {
      legend: 'always',
      labelsDiv: legend_box(parent),
      labelsSeparateLines: false,
      stepPlot: true,
      strokeWidth: 1.5,
      animatedZooms: false,
      titleHeight: 26,
      xlabel: time_label(file, file.analysis.timeline),
      axes: {x: {valueFormatter: (seconds) => seconds.toFixed(3) + ' s'}},
    };
    const chart = new Dygraph(box, rows, Object.assign(base, options));
    drawn.push({file: file.index, kind: kind, library: 'dygraphs', chart: chart});
    return chart;
  }

  function draw_timeline(parent, file) {
    const a = file.analysis;
    const timeline = a.timeline;
    if (!timeline || !timeline.first_frame || timeline.first_frame.length === 0) {
      parent.append(el('p', {'class': 'note', text: 'This measurement carries no timeline.'}));
      return;
    }
    const lead = timeline.lead;
    const follow = timeline.follow;
    const of = (values, channel) => ({values: values, channel: channel});
    parent.append(el('p', {'class': 'hint',
                           text: 'Each step is one segment of ' + timeline.segment_frames +
                                 ' frames. Drag across a chart to zoom into a stretch, ' +
                                 'shift-drag to move along it, double-click to zoom out; or ' +
                                 'move the window under the first chart. The three charts ' +
                                 'zoom together.'}));
    const bits = dygraph(parent, 'bits', file, timeline_rows(file, timeline, [
      of(lead.bits_per_value, 'lead'), of(follow.bits_per_value, 'follow'), a.lead.bits_per_value,
      a.follow.bits_per_value,
    ]), {
      title: 'Bits per value over time',
      ylabel: 'bits per value',
      labels: ['time', 'lead (solid)', 'follow (dashed)', 'lead, whole file (dotted)',
               'follow, whole file (dot-dash)'],
      colors: [kLeadColour, kFollowColour, kLeadColour, kFollowColour],
      series: {
        'follow (dashed)': {strokePattern: Dygraph.DASHED_LINE},
        'lead, whole file (dotted)': {strokePattern: Dygraph.DOTTED_LINE, strokeWidth: 2,
                                      stepPlot: false},
        'follow, whole file (dot-dash)': {strokePattern: Dygraph.DOT_DASH_LINE, strokeWidth: 2,
                                          stepPlot: false},
      },
      showRangeSelector: true,
      rangeSelectorHeight: 32,
      // With the range selector dygraphs makes a drag pan; here it zooms, as on the other two.
      interactionModel: Dygraph.defaultInteractionModel,
    });

    const clipped = function (counts) {
      return counts.map((count) => (count > 0 ? count : null));  // no marker where none clipped
    };
    const any_clipped = lead.clipped.concat(follow.clipped).some((count) => count > 0);
    const level_columns = [of(lead.rms_dbfs, 'lead'), of(follow.rms_dbfs, 'follow'),
                           of(lead.peak_dbfs, 'lead'), of(follow.peak_dbfs, 'follow')];
    const level_labels = ['time', 'lead RMS (solid)', 'follow RMS (dashed)', 'lead peak (dotted)',
                          'follow peak (dot-dash)'];
    const level_series = {
      'follow RMS (dashed)': {strokePattern: Dygraph.DASHED_LINE},
      'lead peak (dotted)': {strokePattern: Dygraph.DOTTED_LINE, strokeWidth: 1},
      'follow peak (dot-dash)': {strokePattern: Dygraph.DOT_DASH_LINE, strokeWidth: 1},
    };
    const level_colours = [kLeadColour, kFollowColour, kLeadColour, kFollowColour];
    if (any_clipped) {
      level_columns.push(of(clipped(lead.clipped), 'lead'), of(clipped(follow.clipped), 'follow'));
      level_labels.push('lead clipped samples (squares, right axis)',
                        'follow clipped samples (triangles, right axis)');
      const markers = {axis: 'y2', strokeWidth: 0, drawPoints: true, pointSize: 4, stepPlot: false};
      level_series[level_labels[5]] = Object.assign({
        drawPointCallback: Dygraph.Circles.SQUARE,
        drawHighlightPointCallback: Dygraph.Circles.SQUARE,
      }, markers);
      level_series[level_labels[6]] = Object.assign({
        drawPointCallback: Dygraph.Circles.TRIANGLE,
        drawHighlightPointCallback: Dygraph.Circles.TRIANGLE,
      }, markers);
      level_colours.push(kLeadColour, kFollowColour);
    }
    const level = dygraph(parent, 'level', file, timeline_rows(file, timeline, level_columns), {
      title: 'Signal level' + (any_clipped ? ' and samples at the 16-bit limits' :
                                             ' (no sample at the 16-bit limits)'),
      ylabel: 'level (dBFS)',
      y2label: any_clipped ? 'clipped samples per segment' : undefined,
      labels: level_labels,
      colors: level_colours,
      series: level_series,
      axes: {
        x: {valueFormatter: (seconds) => seconds.toFixed(3) + ' s'},
        y2: {independentTicks: true, valueRange: [0, null]},
      },
    });

    const gain = dygraph(parent, 'gain', file, timeline_rows(file, timeline, [
      of(lead.prediction_gain_db, 'lead'), of(follow.prediction_gain_db, 'follow'),
    ]), {
      title: 'Prediction gain: signal RMS over residual RMS',
      ylabel: 'prediction gain (dB)',
      labels: ['time', 'lead (solid)', 'follow (dashed)'],
      colors: [kLeadColour, kFollowColour],
      series: {'follow (dashed)': {strokePattern: Dygraph.DASHED_LINE}},
    });
    parent.append(el('p', {'class': 'hint',
                           text: 'Gaps: a segment of silence (its level and gain are not ' +
                                 'finite), or the end of a channel whose coding was cut short.'}));
    Dygraph.synchronize([bits, level, gain], {zoom: true, selection: true, range: false});
  }

  // ---- A file's model and predictors: Chart.js ----

  function chart_canvas(parent, box_class, label) {
    const canvas = el('canvas', {role: 'img', 'aria-label': label});
    parent.append(el('div', {'class': 'chart-box ' + box_class}, canvas));
    return canvas;
  }

  function details_table(parent, summary, header, rows) {
    const table = el('table');
    table.append(el('thead', null, el('tr', null, ...header.map(function (text, column) {
      return el('th', {'class': column === 0 ? '' : 'number', scope: 'col', text: text});
    }))));
    const body = el('tbody');
    for (const cells of rows) {
      body.append(el('tr', null, ...cells.map(function (text, column) {
        return el('td', {'class': column === 0 ? '' : 'number', text: text});
      })));
    }
    table.append(body);
    parent.append(el('details', null, el('summary', {text: summary}),
                     el('div', {'class': 'table-scroll'}, table)));
  }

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
           backgroundColor: kLeadColour, borderColor: kLeadColour, borderWidth: 1, order: 2},
          {label: 'stops (outlined bars)', data: model.map((e) => e.stops), yAxisID: 'count',
           backgroundColor: 'rgba(255, 255, 255, 0.6)', borderColor: kFollowColour,
           borderWidth: 2, order: 1},
          {type: 'line', label: 'bit probability (dashed line, circles, right axis)',
           data: model.map((e) => e.bit_probability), yAxisID: 'probability',
           borderColor: kGreyColour, backgroundColor: kGreyColour, borderDash: [6, 3],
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
             data: by_lag(coefficients, 'lead'), borderColor: kLeadColour,
             backgroundColor: kLeadColour, pointStyle: 'circle', pointRadius: 4, borderWidth: 2},
            {label: 'the follow channel\'s samples (dashed line, triangles)',
             data: by_lag(coefficients, 'follow'), borderColor: kFollowColour,
             backgroundColor: kFollowColour, pointStyle: 'triangle', pointRadius: 5,
             borderDash: [6, 3], borderWidth: 2},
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

  // A link to a section (the corpus chart's points) scrolls to it when the page opens.
  if (window.location.hash) {
    const target = document.getElementById(window.location.hash.slice(1));
    if (target) target.scrollIntoView();
  }
})();
