// compare.js - recordings compared: the files ticked in the corpus table, their bits per value
// overlaid on one time axis (each from its own start, each file in a colour and a mark of its
// own), and, for the files measured with --explain, their ladders side by side. It needs no
// --explain: every measured file has its bits per value.
(function (page) {
  'use strict';

  const {clock_text, visible_text} = page.format;
  const {el, verbatim} = page.dom;
  const {marks, file_styles} = page.style;
  const {drawn} = page.charts;
  const {frames_per_second} = page.time_axis;
  const {time_chart} = page.time_chart;
  const {kChannels, ladder_chart} = page.ladder;

  function compared_name(file) {
    return (file.index + 1) + '. ' + visible_text(file.file);
  }

  // Why the overlay's lines end or stand apart.
  function compare_causes(chosen) {
    const causes = [];
    const ends = chosen.map((f) => clock_text(f.first_frame + f.frames, frames_per_second(f)));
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

  // The compared files' bits per value, a series per file and channel, each file's in its own
  // colour and with its own mark (style.file_styles), its lead channel solid and its follow
  // dashed; on one time axis (time_axis.step_rows), each from its own start.
  function compare_series(chosen) {
    const series = [];
    chosen.forEach(function (file, k) {
      const style = file_styles[k % file_styles.length];
      const mark = marks[style.mark];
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
    return series;
  }

  // The compared files' bits per value on one time axis, from each one's start.
  function compare_chart(parent, chosen) {
    return time_chart(parent, 'compare-bits', null, compare_series(chosen), {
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

  page.compare = {
    compared_name: compared_name,
    compare_series: compare_series,
    compare_causes: compare_causes,
    comparison: comparison,
  };
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
