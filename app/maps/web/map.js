// The offline map page. Everything it loads comes from the app: its files over "lhweb", the
// list of installed maps and their bytes over "lhtiles" (byte ranges travel in the address, and
// every read is an XMLHttpRequest: the engine's fetch() cannot load the app's schemes). Glyphs
// for labels come from the page's own folder through a protocol handler for the same reason.
//
// The app drives the page through lhGoTo, lhFit, lhSetLocation and the map object lhMap; the
// page tells the app about a placed marker ("pin") and text to copy ("copy") over the "lh"
// channel that the app's script sets up (window.lhPost).
import * as maplibregl from './maplibre-gl.js';

const stats = { tileRequests: 0, listRequests: 0, errors: [] };
window.lhStats = stats;

function request(url, type) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', url);
    xhr.responseType = type;
    xhr.onload = () => {
      if ((xhr.status === 200 || xhr.status === 0) && xhr.response !== null) resolve(xhr.response);
      else reject(new Error(`${url}: status ${xhr.status}`));
    };
    xhr.onerror = () => reject(new Error(`${url}: request failed`));
    xhr.send();
  });
}
window.lhRequest = request;

// The pmtiles reader's source: one map file of the library, read by ranges.
class LibrarySource {
  constructor(file) { this.file = file; }
  getKey() { return this.file; }
  async getBytes(offset, length) {
    stats.tileRequests += 1;
    const url = `lhtiles://map/${encodeURIComponent(this.file)}?offset=${offset}&length=${length}`;
    return { data: await request(url, 'arraybuffer') };
  }
}

function post(message) {
  if (typeof window.lhPost === 'function') window.lhPost(message);
}

function showNotice(text) {
  const notice = document.getElementById('notice');
  notice.textContent = text;
  notice.hidden = false;
  document.getElementById('loading').hidden = true;
}

function numberParam(params, key) {
  const text = params.get(key);
  if (text === null) return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

function isWorld(entry) {
  return entry.minZoom === 0 && entry.bounds[2] - entry.bounds[0] > 300;
}

function buildStyle(maps) {
  const sources = {};
  let layers = [];
  const flavor = basemaps.namedFlavor('light');
  // World overviews first, then regions drawn above them.
  const ordered = [...maps].sort((a, b) => Number(isWorld(b)) - Number(isWorld(a)));
  ordered.forEach((entry, index) => {
    const id = `map${index}`;
    sources[id] = {
      type: 'vector',
      url: `pmtiles://${entry.file}`,
      attribution: '© OpenStreetMap contributors',
    };
    for (const layer of basemaps.layers(id, flavor, { lang: 'en' })) {
      if (layer.type === 'background') {
        if (index > 0) continue;
        // What no land covers is sea.
        layers.push({ ...layer, id: `${id}-${layer.id}`, paint: { 'background-color': flavor.water } });
        continue;
      }
      layers.push({ ...layer, id: `${id}-${layer.id}` });
    }
  });
  if (layers.length === 0) {
    layers = [{ id: 'background', type: 'background', paint: { 'background-color': '#cfe3ef' } }];
  }
  return {
    version: 8,
    glyphs: 'lhglyph://{fontstack}/{range}.pbf',
    sources,
    layers,
  };
}

async function start() {
  const params = new URLSearchParams(location.search);
  const lat = numberParam(params, 'lat');
  const lon = numberParam(params, 'lon');
  const zoom = numberParam(params, 'z');
  const accuracy = numberParam(params, 'acc');

  let maps = [];
  try {
    stats.listRequests += 1;
    maps = JSON.parse(await request('lhtiles://list/', 'text'));
  } catch (error) {
    stats.errors.push(String(error));
  }

  const protocol = new pmtiles.Protocol();
  for (const entry of maps) protocol.add(new pmtiles.PMTiles(new LibrarySource(entry.file)));
  maplibregl.addProtocol('pmtiles', protocol.tile);
  // Every font stack is drawn with the glyphs shipped with the page.
  maplibregl.addProtocol('lhglyph', async (params) => {
    const range = params.url.match(/\/(\d+-\d+)\.pbf$/)[1];
    return { data: await request(`lhweb://assets/glyphs/${range}.pbf`, 'arraybuffer') };
  });
  maplibregl.setWorkerUrl(new URL('maplibre-gl-worker.mjs', location.href).href);

  const options = {
    container: 'map',
    style: buildStyle(maps),
    center: [0, 20],
    zoom: 1,
    attributionControl: { compact: true },
    localIdeographFontFamily: "'Noto Sans CJK', 'WenQuanYi Micro Hei', sans-serif",
    fadeDuration: 0,
  };
  if (lat !== null && lon !== null) {
    options.center = [lon, lat];
    options.zoom = zoom ?? 11;
  } else if (maps.length > 0) {
    const regions = maps.filter((entry) => !isWorld(entry));
    if (regions.length > 0) options.bounds = regions[0].bounds;
  }

  let map;
  try {
    map = new maplibregl.Map(options);
  } catch (error) {
    stats.errors.push(String(error));
    document.body.dataset.state = 'nogl';
    showNotice('This computer cannot draw the map: the web engine has no WebGL 2 here. ' +
               'Typed coordinates, the marker and map data still work.');
    return;
  }
  window.lhMap = map;
  map.addControl(new maplibregl.NavigationControl({ showCompass: false }), 'top-left');
  map.addControl(new maplibregl.ScaleControl(), 'bottom-left');
  map.on('error', (event) => stats.errors.push(String(event.error && event.error.message)));
  // Whether the style has loaded once (isStyleLoaded() turns false again while tiles load).
  let styleReady = false;
  map.on('load', () => {
    styleReady = true;
    document.body.dataset.state = 'loaded';
    if (lat !== null && lon !== null && accuracy !== null) window.lhSetLocation(lat, lon, accuracy, true);
  });
  map.on('idle', () => { document.body.dataset.idle = String(Date.now()); });

  let marker = null;
  map.on('click', (event) => {
    const { lat: pinLat, lng: pinLon } = event.lngLat;
    const text = `${pinLat.toFixed(5)}, ${pinLon.toFixed(5)}`;
    const content = document.createElement('div');
    content.className = 'lh-popup';
    content.append(text, document.createElement('br'));
    const copy = document.createElement('button');
    copy.textContent = 'Copy';
    copy.addEventListener('click', () => post({ type: 'copy', text }));
    content.append(copy);
    if (marker) marker.remove();
    marker = new maplibregl.Marker({ color: '#d9534f' })
      .setLngLat([pinLon, pinLat])
      .setPopup(new maplibregl.Popup({ offset: 28 }).setDOMContent(content))
      .addTo(map);
    post({ type: 'pin', lat: pinLat, lon: pinLon });
  });

  let here = null;
  window.lhSetLocation = (hereLat, hereLon, hereAccuracy) => {
    const circle = accuracyCircle(hereLat, hereLon, hereAccuracy);
    const source = map.getSource('lh-accuracy');
    if (source) source.setData(circle);
    else if (styleReady) addAccuracyLayer(map, circle);
    else map.once('load', () => addAccuracyLayer(map, circle));
    if (!here) {
      const dot = document.createElement('div');
      dot.className = 'lh-here';
      here = new maplibregl.Marker({ element: dot });
    }
    here.setLngLat([hereLon, hereLat]).addTo(map);
    if (!map.getBounds().contains([hereLon, hereLat])) map.jumpTo({ center: [hereLon, hereLat] });
  };
}

function accuracyCircle(lat, lon, metres) {
  const points = [];
  const radius = Math.max(metres, 1);
  for (let i = 0; i <= 48; i += 1) {
    const angle = (i / 48) * 2 * Math.PI;
    const dLat = (radius * Math.sin(angle)) / 111320;
    const dLon = (radius * Math.cos(angle)) / (111320 * Math.max(Math.cos((lat * Math.PI) / 180), 0.01));
    points.push([lon + dLon, lat + dLat]);
  }
  return { type: 'Feature', geometry: { type: 'Polygon', coordinates: [points] }, properties: {} };
}

function addAccuracyLayer(map, circle) {
  map.addSource('lh-accuracy', { type: 'geojson', data: circle });
  map.addLayer({ id: 'lh-accuracy', type: 'fill', source: 'lh-accuracy',
                 paint: { 'fill-color': '#1a73e8', 'fill-opacity': 0.15 } });
}

window.lhGoTo = (lat, lon, zoom) => {
  if (!window.lhMap) return;
  const options = { center: [lon, lat] };
  if (zoom !== undefined) options.zoom = zoom;
  window.lhMap.jumpTo(options);
};

window.lhFit = (west, south, east, north) => {
  if (!window.lhMap) return;
  window.lhMap.fitBounds([[west, south], [east, north]], { padding: 24, animate: false });
};

// Until the map exists, a position is kept for it.
window.lhSetLocation = () => {};

start().catch((error) => {
  stats.errors.push(String(error));
  showNotice('The map page could not start.');
});
