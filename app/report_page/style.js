// style.js - how the page tells its lines apart: the colours, the dashes and the marks every chart
// draws with, each of which a legend also names in words, so that a reader who cannot tell the
// colours apart, or a print in black and white, reads the same.
(function (page) {
  'use strict';

  // Okabe and Ito's colours, told apart by most colour-blind readers; every series also has its
  // own dashes or markers, and its name says which.
  const colours = {
    lead: '#0072B2',
    follow: '#D55E00',
    other: '#009E73',
    grey: '#555555',
  };

  // The dashes a line's name gives it, in pixels on and off, for both libraries: a legend that
  // says "dotted" draws its line with dashes.dotted. (dygraphs' own DOTTED_LINE is not exported
  // by the build Debian ships, and an undefined pattern draws solid.)
  const dashes = {
    'solid': [],
    'dashed': [7, 3],
    'dotted': [2, 3],
    'dot-dash': [7, 3, 2, 3],
  };

  // The marks drawn along a line every so often (dygraphs' shapes, white inside), each named in
  // its legend and shown there after the line's dash.
  const marks = {
    circles: {name: 'circles', shape: 'CIRCLE', symbol: '\u25CB'},
    squares: {name: 'squares', shape: 'SQUARE', symbol: '\u25A1'},
    diamonds: {name: 'diamonds', shape: 'DIAMOND', symbol: '\u25C7'},
    triangles: {name: 'triangles', shape: 'TRIANGLE', symbol: '\u25B3'},
    crosses: {name: 'crosses', shape: 'EX', symbol: '\u00D7'},
    stars: {name: 'stars', shape: 'STAR', symbol: '\u2606'},
    hexagons: {name: 'hexagons', shape: 'HEXAGON', symbol: '\u2B21'},
    pentagons: {name: 'pentagons', shape: 'PENTAGON', symbol: '\u2B20'},
    pluses: {name: 'pluses', shape: 'PLUS', symbol: '+'},
  };

  // Each compared file's colour and mark, in the order of the arguments (the rest of Okabe and
  // Ito's colours, and black); the channels differ by dash (lead solid, follow dashed) as
  // everywhere on the page.
  const file_styles = [
    {colour: '#0072B2', mark: 'circles'}, {colour: '#D55E00', mark: 'squares'},
    {colour: '#009E73', mark: 'triangles'}, {colour: '#CC79A7', mark: 'diamonds'},
    {colour: '#E69F00', mark: 'crosses'}, {colour: '#56B4E9', mark: 'stars'},
    {colour: '#000000', mark: 'hexagons'},
  ];

  page.style = {colours: colours, dashes: dashes, marks: marks, file_styles: file_styles};
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
