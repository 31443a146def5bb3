// The lucide outline icons the page draws, inline as SVG. Only the icons named
// here end up in the built page.
import {
  BadgeQuestionMark,
  Bot,
  Briefcase,
  CircuitBoard,
  Clipboard,
  Download,
  Eye,
  EyeOff,
  FingerprintPattern,
  History,
  Info,
  Mail,
  MessageCircle,
  MessagesSquare,
  Settings,
  Share2,
  Smile,
  Sparkles,
  Square,
  Zap,
} from 'lucide';

const ICONS = {
  settings: Settings,
  sparkles: Sparkles,
  square: Square,
  clipboard: Clipboard,
  download: Download,
  history: History,
  eye: Eye,
  'eye-off': EyeOff,
  info: Info,
  fingerprint: FingerprintPattern,
  'circuit-board': CircuitBoard,
  bot: Bot,
  'badge-help': BadgeQuestionMark,
  mail: Mail,
  'share-2': Share2,
  'messages-square': MessagesSquare,
  'message-circle': MessageCircle,
  briefcase: Briefcase,
  smile: Smile,
  zap: Zap,
};

function attributes(attrs) {
  return Object.entries(attrs)
    .map(([key, value]) => `${key}="${value}"`)
    .join(' ');
}

// SVG markup of a named icon at `size` px, with the class "icon" and a role class.
export function icon(name, size, roleClass = '') {
  const nodes = ICONS[name];
  if (!nodes) throw new Error(`unknown icon: ${name}`);
  const children = nodes.map(([tag, attrs]) => `<${tag} ${attributes(attrs)}/>`).join('');
  const classes = roleClass ? `icon ${roleClass}` : 'icon';
  return (
    `<svg class="${classes}" xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" ` +
    'viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.75" ' +
    `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${children}</svg>`
  );
}
