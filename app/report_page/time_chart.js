// time_chart.js - a chart on the time axis, drawn by dygraphs: every such chart (a file's
// timeline, the channels' likeness, the recordings compared) names its series (time_axis.line)
// and hands them to time_chart, which lays every chart out alike: the same side gutters, so that
// the same moment stands at the same x in each, whether or not a chart has a right axis. Each
// line is drawn with the dash its name says, in one unbroken path, with its marks along it.
(function (page) {
  'use strict';

  const {el} = page.dom;
  const {colours, dashes} = page.style;
  const {drawn} = page.charts;
  const {hms_text} = page.format;
  const {time_label, step_rows, whole_number_ticks, plain_ticks, past_an_hour, clock_ticks,
         gap_causes} = page.time_axis;

  // The gutters beside a time chart's plot area, in pixels.
  const kTimeLayout = {
    tick: 3,            // an axis's tick marks (dygraphs' axisTickSize)
    left_labels: 56,    // the left axis's tick labels; its title stands at the far left
    right_labels: 52,   // the right axis's tick labels
    right_title: 24,    // the right axis's title, beyond its tick labels
    padding: 10,        // above the highest and below the lowest value (0 dBFS is not the frame)
  };
  const kLeftGutter = kTimeLayout.left_labels + 2 * kTimeLayout.tick;
  const kRightGutter = kTimeLayout.right_labels + 2 * kTimeLayout.tick + kTimeLayout.right_title;

  // Draws a series as steps in one unbroken path, so that its dashes run on along it (dygraphs'
  // own step plot starts each step afresh, which draws every dash as its first stroke, solid
  // where steps are a few pixels wide); a gap ends the step before it where the gap begins.
  function step_plotter(e) {
    const ctx = e.drawingContext;
    const pattern = e.dygraph.getOption('strokePattern', e.setName);
    ctx.save();
    ctx.setLineDash(pattern || []);
    ctx.strokeStyle = e.color;
    ctx.lineWidth = e.strokeWidth;
    ctx.beginPath();
    let previous = null;
    for (const point of e.points) {
      if (point.canvasy === null || Number.isNaN(point.canvasy)) {
        if (previous !== null) ctx.lineTo(point.canvasx, previous.canvasy);
        previous = null;
        continue;
      }
      if (previous === null) {
        ctx.moveTo(point.canvasx, point.canvasy);
      } else {
        ctx.lineTo(point.canvasx, previous.canvasy);
        ctx.lineTo(point.canvasx, point.canvasy);
      }
      previous = point;
    }
    ctx.stroke();
    ctx.restore();
  }

  // Draws a line's mark every kMarkSpacing pixels along its steps, from mark.offset pixels into
  // the plot area (so that the marks of different lines stand apart), solid whatever the line's
  // dashes.
  const kMarkSpacing = 72;
  function draw_marks(e, mark) {
    const ctx = e.drawingContext;
    const right = e.plotArea.x + e.plotArea.w;
    const shape = Dygraph.Circles[mark.shape];
    const points = e.points;
    ctx.save();
    ctx.setLineDash([]);
    ctx.lineWidth = 1.5;
    let x = e.plotArea.x + mark.offset;
    // Each step runs from its point to the next one's x, at its point's height.
    for (let i = 0; i + 1 < points.length && x <= right; i += 1) {
      const y = points[i].canvasy;
      if (y === null || Number.isNaN(y)) continue;
      while (x < points[i].canvasx) x += kMarkSpacing;
      for (; x < points[i + 1].canvasx && x <= right; x += kMarkSpacing) {
        shape(e.dygraph, e.setName, ctx, x, y, e.color, 4);
      }
    }
    ctx.restore();
  }

  // dygraphs' plotter for a chart's lines: step_plotter, and the marks of those that have them
  // (marks: by label).
  function marked_step_plotter(marks) {
    return function (e) {
      step_plotter(e);
      if (marks[e.setName]) draw_marks(e, marks[e.setName]);
    };
  }

  // Draws a vertical line where each cut channel's coding stopped, with its frame.
  function cut_marks(file, timeline) {
    const cuts = ['lead', 'follow'].filter((channel) => file[channel + '_cut'] !== null);
    return function (ctx, area, chart) {
      cuts.forEach(function (channel, index) {
        const frame = file[channel + '_cut'];
        const x = chart.toDomXCoord((file.first_frame + frame) / timeline.sample_rate);
        if (x < area.x - 0.5 || x > area.x + area.w + 0.5) return;
        ctx.save();
        ctx.strokeStyle = colours[channel];
        ctx.fillStyle = colours[channel];
        ctx.lineWidth = 2;
        ctx.beginPath();
        ctx.moveTo(x, area.y);
        ctx.lineTo(x, area.y + area.h);
        ctx.stroke();
        ctx.font = 'bold 12px sans-serif';
        const text = channel + ' coding stopped at frame ' + frame;
        const room = area.x + area.w - x;
        ctx.textAlign = room > ctx.measureText(text).width + 8 ? 'left' : 'right';
        ctx.fillText(text, ctx.textAlign === 'left' ? x + 4 : x - 4, area.y + 14 + 15 * index);
        ctx.restore();
      });
    };
  }

  // dygraphs' legend, with a marker series' own marker in place of the line it would show, and
  // a marked line's mark after its dash.
  function legend_with_markers(series) {
    const symbols = {};
    const marks = {};
    for (const s of series) {
      if (s.markers) symbols[s.label] = s.symbol;
      if (s.mark) marks[s.label] = s.mark.symbol;
    }
    return function (legend) {
      for (const item of legend.series) {
        if (item.label in symbols) item.dashHTML = symbols[item.label];
        if (item.label in marks) item.dashHTML += ' ' + marks[item.label];
      }
      return Dygraph.Plugins.Legend.defaultFormatter.call(this, legend);
    };
  }

  // dygraphs' ticker for a value axis, its labels in plain digits.
  function plain_ticker(low, high, pixels, opts, dygraph, values) {
    return plain_ticks(Dygraph.numericTicks(low, high, pixels, opts, dygraph, values));
  }

  // The time axis's options: seconds, or h:mm:ss on a chart that reaches an hour.
  function time_axis_options(end) {
    if (!past_an_hour(end)) {
      return {valueFormatter: (seconds) => seconds.toFixed(3) + ' s', ticker: plain_ticker};
    }
    return {valueFormatter: (seconds) => hms_text(seconds, 3),
            ticker: (low, high, pixels, opts) => clock_ticks(low, high, pixels,
                                                             opts('pixelsPerLabel'))};
  }

  // dygraphs' options that draw a chart's series: their labels, colours, dashes and marks, the
  // marker series on the right axis, and their legend.
  function series_drawing(series) {
    const series_options = {};
    const marks = {};
    for (const s of series) {
      series_options[s.label] = s.markers ?
          Object.assign({axis: 'y2', plotter: Dygraph.Plotters.linePlotter}, s.markers) :
          Object.assign({strokePattern: dashes[s.dash].length ? dashes[s.dash] : null},
                        s.axis === 'y2' ? {axis: 'y2'} : {}, s.drawing);
      if (s.mark) marks[s.label] = s.mark;
    }
    return {
      labels: ['time'].concat(series.map((s) => s.label)),
      colors: series.map((s) => s.colour),
      visibility: series.map((s) => !s.hidden),
      series: series_options,
      plotter: marked_step_plotter(marks),
      legendFormatter: legend_with_markers(series),
    };
  }

  // Draws a file's time chart again with other series of the file (and more of dygraphs'
  // options).
  function update_time_chart(chart, file, series, options) {
    for (const s of series) if (!s.file) s.file = file;
    chart.updateOptions(Object.assign({file: step_rows(series)}, series_drawing(series),
                                      options || {}));
  }

  // A chart on the time axis: its box, its legend beneath it and the note on its gaps, laid out
  // as every other; series of line() (axis: 'y2' puts one on the right axis) or marker series
  // ({label, channel, colour, per_segment, symbol: the marker in the legend, markers: dygraphs'
  // options}, on the right axis). The chart is a file's (its timeline's cuts marked, its gaps
  // said), or, with file null, of the files its series name (chart_options' xlabel and causes
  // then say what the file's would). chart_options: dygraphs' options, and right_title (the
  // right axis's title), right_axis (its options, in place of whole counts' ticks), causes (the
  // note's phrases), entry (more fields of its entry in drawn), rows (the chart's rows, in place
  // of the series' own: time_axis.step_rows). Its time axis reads h:mm:ss when the chart reaches
  // an hour (its xlabel then says so in place of "s").
  function time_chart(parent, kind, file, series, chart_options) {
    const {right_title, right_axis: right_options, causes, entry, rows: given_rows,
           ...options} = chart_options;
    const timeline = file ? file.analysis.timeline : null;
    for (const s of series) if (!s.file) s.file = file;
    const box = el('div', {'class': 'timeline-chart' + (options.showRangeSelector ? ' with-range' : ''),
                           role: 'img', 'aria-label': options.title, 'data-kind': kind});
    const legend = el('div', {'class': 'timeline-legend'});
    legend.style.marginLeft = kLeftGutter + 'px';
    parent.append(box, legend);
    const right_axis = series.some((s) => s.markers || s.axis === 'y2');
    const rows = given_rows || step_rows(series);
    const end = rows.length ? rows[rows.length - 1][0] : 0;
    if (past_an_hour(end)) {
      options.xlabel = (options.xlabel || (file ? time_label(file, timeline) : 'time (s)'))
                           .replace('(s', '(h:mm:ss');
    }
    const chart = new Dygraph(box, rows, Object.assign(series_drawing(series), {
      legend: 'always',
      labelsDiv: legend,
      labelsSeparateLines: false,
      strokeWidth: 1.5,
      animatedZooms: false,
      titleHeight: 26,
      xlabel: file ? time_label(file, timeline) : 'time (s)',
      // The same gutters for every chart: the right one holds a right axis's labels and title
      // where there is one, and is left empty where there is none.
      axisTickSize: kTimeLayout.tick,
      rightGap: right_axis ? kTimeLayout.right_title : kRightGutter,
      yRangePad: kTimeLayout.padding,
      axes: {
        x: time_axis_options(end),
        y: {axisLabelWidth: kTimeLayout.left_labels, ticker: plain_ticker},
        y2: Object.assign({axisLabelWidth: kTimeLayout.right_labels, independentTicks: true,
                           ticker: plain_ticker},
                          right_options || {includeZero: true, ticker: whole_number_ticks,
                                            valueFormatter: (count) => String(count)}),
      },
      underlayCallback: file ? cut_marks(file, timeline) : null,
    }, options));
    if (right_axis) {
      // dygraphs puts its right axis's title over the tick labels: this one stands beyond them,
      // on one line.
      const area = chart.getArea();
      const title = el('div', {'class': 'right-axis-title', text: right_title});
      title.style.top = area.y + 'px';
      title.style.height = area.h + 'px';
      title.style.width = kTimeLayout.right_title + 'px';
      box.append(title);
    }
    const phrases = causes || gap_causes(file, timeline, kind);
    if (phrases.length) {
      parent.append(el('p', {'class': 'note gaps',
                             text: 'Gaps: ' + phrases.join('; ') + '.'}));
    }
    drawn.push(Object.assign({file: file ? file.index : null, kind: kind, library: 'dygraphs',
                              chart: chart}, entry));
    return chart;
  }

  page.time_chart = {time_chart: time_chart, update_time_chart: update_time_chart};
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
