<?php
// The Mantis stub: PHP's own SoapServer over the WSDL beside this file, at MantisBT's endpoint.
// Started as `php -S 127.0.0.1:0 mantis_router.php`. MANTIS_STUB_SCENARIO names a JSON file of
// answers (missing keys take the defaults below; "raw" below), MANTIS_STUB_LOG a file that gets
// one JSON line per call with its decoded parameters.
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
if ($path !== '/api/soap/mantisconnect.php' || $_SERVER['REQUEST_METHOD'] !== 'POST') {
    http_response_code(404);
    echo "not here\n";
    return true;
}

$scenario = [
    'user' => 'reporter', 'password' => 'secret', 'version' => '1.2.15',
    'projects' => [
        ['id' => 1, 'name' => 'Editor', 'subprojects' => [['id' => 3, 'name' => 'Editor Plugins', 'subprojects' => []]]],
        ['id' => 2, 'name' => 'Tools', 'subprojects' => []],
    ],
    'access_levels' => [[10, 'viewer'], [25, 'reporter'], [40, 'updater'], [55, 'developer'], [70, 'manager']],
    'categories' => ['1' => ['General', 'Crash'], '2' => ['Misc'], '3' => ['Plug-ins']],
    'versions' => ['1' => [[11, '1.0'], [12, '1.2']], '2' => [[21, '0.9']], '3' => []],
    'users' => ['1' => [[5, 'anna', 'Anna Adams'], [6, 'bert', 'Bert Brown']], '2' => [[7, 'carl', 'Carl C']], '3' => []],
    'priorities' => [[10, 'none'], [20, 'low'], [30, 'normal'], [40, 'high']],
    'severities' => [[10, 'feature'], [50, 'minor'], [60, 'major'], [70, 'crash'], [80, 'block']],
    'issue_id' => 42,
];
$file = getenv('MANTIS_STUB_SCENARIO');
if ($file && is_readable($file)) {
    $scenario = array_merge($scenario, json_decode(file_get_contents($file), true));
}

function stub_log($call, $params) {
    $file = getenv('MANTIS_STUB_LOG');
    if (!$file) return;
    $line = json_encode(['call' => $call, 'params' => $params],
                        JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES | JSON_INVALID_UTF8_SUBSTITUTE);
    file_put_contents($file, $line . "\n", FILE_APPEND | LOCK_EX);
}

function refs($pairs) {
    return array_map(fn($p) => ['id' => $p[0], 'name' => $p[1]], $pairs);
}

function projects($list) {
    return array_map(fn($p) => ['id' => $p['id'], 'name' => $p['name'], 'enabled' => true,
                                'description' => '', 'subprojects' => projects($p['subprojects'] ?? [])], $list);
}

class MantisStub {
    private $s;
    public function __construct($scenario) { $this->s = $scenario; }

    private function login($call, $user, $password, $more = []) {
        stub_log($call, array_merge(['username' => $user, 'password' => $password], $more));
        if (isset($this->s['fault'][$call])) throw new SoapFault('Server', $this->s['fault'][$call]);
        if ($user !== $this->s['user'] || $password !== $this->s['password']) {
            throw new SoapFault('Client', 'Access denied');
        }
    }

    public function mc_version() {
        stub_log('mc_version', []);
        return $this->s['version'];
    }
    public function mc_projects_get_user_accessible($user, $password) {
        $this->login('mc_projects_get_user_accessible', $user, $password);
        return projects($this->s['projects']);
    }
    public function mc_enum_access_levels($user, $password) {
        $this->login('mc_enum_access_levels', $user, $password);
        return refs($this->s['access_levels']);
    }
    public function mc_project_get_categories($user, $password, $project) {
        $this->login('mc_project_get_categories', $user, $password, ['project_id' => $project]);
        return $this->s['categories'][(string)$project] ?? [];
    }
    public function mc_project_get_versions($user, $password, $project) {
        $this->login('mc_project_get_versions', $user, $password, ['project_id' => $project]);
        return array_map(fn($v) => ['id' => $v[0], 'name' => $v[1], 'project_id' => $project, 'released' => true],
                         $this->s['versions'][(string)$project] ?? []);
    }
    public function mc_project_get_users($user, $password, $project, $access) {
        $this->login('mc_project_get_users', $user, $password, ['project_id' => $project, 'access' => $access]);
        return array_map(fn($u) => ['id' => $u[0], 'name' => $u[1], 'real_name' => $u[2]],
                         $this->s['users'][(string)$project] ?? []);
    }
    public function mc_enum_priorities($user, $password) {
        $this->login('mc_enum_priorities', $user, $password);
        return refs($this->s['priorities']);
    }
    public function mc_enum_severities($user, $password) {
        $this->login('mc_enum_severities', $user, $password);
        return refs($this->s['severities']);
    }
    public function mc_issue_add($user, $password, $issue) {
        $this->login('mc_issue_add', $user, $password, ['issue' => json_decode(json_encode($issue), true)]);
        return $this->s['issue_id'];
    }
    public function mc_issue_attachment_add($user, $password, $issueId, $name, $type, $content) {
        $this->login('mc_issue_attachment_add', $user, $password,
                     ['issue_id' => $issueId, 'name' => $name, 'file_type' => $type,
                      'content_base64' => base64_encode($content)]);
        return 100 + (int)$issueId;
    }
}

// "raw": {call: reply text} answers that call with the text as it is, as a server in Mantis's
// place may.
$input = file_get_contents('php://input');
if (preg_match('/<(?:[\w-]+:)?(mc_\w+)[\s>\/]/', $input, $m) && isset($scenario['raw'][$m[1]])) {
    stub_log($m[1], ['raw' => true]);
    header('Content-Type: text/xml; charset=utf-8');
    echo $scenario['raw'][$m[1]];
    return true;
}

ini_set('soap.wsdl_cache_enabled', '0');
$server = new SoapServer(__DIR__ . '/mantisconnect.wsdl', ['cache_wsdl' => WSDL_CACHE_NONE]);
$server->setObject(new MantisStub($scenario));
$server->handle();
return true;
